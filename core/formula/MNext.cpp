/*
 * Finds what follows a text in a series. A text that matches a table name gives the name its step
 * leads to; otherwise a leading quarter moves on or the trailing digits are raised by one in the
 * caller's buffer. initNext builds a sorted index of pointers into the table to speed up the
 * lookup; without it, and after freeNext, the table is scanned from the top. The index pointer is
 * the switch between the two searches.
 */
#include "formula/MNext.h"

#include "base/MMemory.h"
#include "base/MStrings.h"

#include <atomic>
#include <cstring>

namespace {

// Groups of names; the last of each group leads back to its first.  Trailing blanks keep
// equal words of different groups apart (May of the short month names and "May " of the
// long ones, "Abril" and "Abril ", ...).
const MNextEntry theNextTable[] = {
    // short month names
    {"Jan", 1}, {"Feb", 1}, {"Mar", 1}, {"Apr", 1}, {"May", 1}, {"Jun", 1}, {"Jul", 1}, {"Aug", 1},
    {"Sep", 1}, {"Oct", 1}, {"Nov", 1}, {"Dec", -11},
    // month names
    {"January", 1}, {"February", 1}, {"March", 1}, {"April", 1}, {"May ", 1}, {"June", 1},
    {"July", 1}, {"August", 1}, {"September", 1}, {"October", 1}, {"November", 1},
    {"December", -11},
    // short weekday names
    {"Mon", 1}, {"Tue", 1}, {"Wed", 1}, {"Thu", 1}, {"Fri", 1}, {"Sat", 1}, {"Sun", -6},
    // weekday names
    {"Monday", 1}, {"Tuesday", 1}, {"Wednesday", 1}, {"Thursday", 1}, {"Friday", 1},
    {"Saturday", 1}, {"Sunday", -6},
    // quarters
    {"Q1", 1}, {"Q2", 1}, {"Q3", 1}, {"Q4", -3},
    // German weekdays
    {"Montag", 1}, {"Dienstag", 1}, {"Mittwoch", 1}, {"Donnerstag", 1}, {"Freitag", 1},
    {"Samstag", 1}, {"Sonntag", -6},
    // German months
    {"Januar", 1}, {"Februar", 1}, {"Maerz", 1}, {"April ", 1}, {"Mai", 1}, {"Juni", 1},
    {"Juli", 1}, {"August ", 1}, {"September ", 1}, {"Oktober", 1}, {"November ", 1},
    {"Dezember", -11},
    // Spanish months
    {"Enero", 1}, {"Febrero", 1}, {"Marzo", 1}, {"Abril", 1}, {"Mayo", 1}, {"Junio", 1},
    {"Julio", 1}, {"Agosto", 1}, {"Septiembre", 1}, {"Octubre", 1}, {"Noviembre", 1},
    {"Diciembre", -11},
    // Portuguese months
    {"Janeiro", 1}, {"Fevereiro", 1}, {"Marco", 1}, {"Abril ", 1}, {"Maio", 1}, {"Junho", 1},
    {"Julho", 1}, {"Agosto ", 1}, {"Setembro", 1}, {"Outubro", 1}, {"Novembro", 1},
    {"Dezembro", -11},
    // Italian months
    {"Gennaio", 1}, {"Febbraio", 1}, {"Marzo ", 1}, {"Aprile", 1}, {"Maggio", 1}, {"Giugno", 1},
    {"Luglio", 1}, {"Agosto  ", 1}, {"Settembre", 1}, {"Ottobre", 1}, {"Novembre ", 1},
    {"Dicembre", -11},
    // French months
    {"Janvier", 1}, {"Fevrier", 1}, {"Mars", 1}, {"Avril", 1}, {"Mai ", 1}, {"Juin", 1},
    {"Juillet", 1}, {"Aout", 1}, {"Septembre", 1}, {"Octobre", 1}, {"Novembre", 1},
    {"Decembre", -11},
    // Spanish weekdays
    {"Lunes", 1}, {"Martes", 1}, {"Miercoles", 1}, {"Jueves", 1}, {"Viernes", 1}, {"Sabado", 1},
    {"Domingo", -6},
    // French weekdays
    {"Lundi", 1}, {"Mardi", 1}, {"Mercredi", 1}, {"Jeudi", 1}, {"Vendredi", 1}, {"Samedi", 1},
    {"Dimanche", -6},
    // Italian weekdays
    {"Lunedi", 1}, {"Martedi", 1}, {"Mercoledi", 1}, {"Giovedi", 1}, {"Venerdi", 1}, {"Sabato", 1},
    {"Domencia", -6},
    // Portuguese weekdays
    {"Segunda-feira", 1}, {"Terca-feira", 1}, {"Quarta-feira", 1}, {"Quinta-feira", 1},
    {"Sexta-feira", 1}, {"Sabado ", 1}, {"Domingo ", -6},
    // short Portuguese weekdays
    {"Segunda", 1}, {"Terca", 1}, {"Quarta", 1}, {"Quinta", 1}, {"Sexta", 1}, {"Sabado  ", 1},
    {"Domingo  ", -6},
    // Norwegian weekdays
    {"Mandag", 1}, {"Tirsdag", 1}, {"Onsdag", 1}, {"Torsdag", 1}, {"Fredag", 1}, {"Lordag", 1},
    {"Sondag", -6},
    // Norwegian months
    {"Januar ", 1}, {"Februar ", 1}, {"Mars  ", 1}, {"April  ", 1}, {"Mai  ", 1}, {"Juni ", 1},
    {"Juli ", 1}, {"August  ", 1}, {"September  ", 1}, {"Oktober ", 1}, {"November  ", 1},
    {"Desember", -11},
    // the seven dwarfs
    {"Bashful", 1}, {"Doc", 1}, {"Dopey", 1}, {"Grumpy", 1}, {"Happy", 1}, {"Sleepy", 1},
    {"Sneezy", -6},
    // Norwegian weekdays again
    {"Mandag", 1}, {"Tirsdag", 1}, {"Onsdag", 1}, {"Torsdag", 1}, {"Fredag", 1}, {"Lordag", 1},
    {"Sondag", -6},
    // Norwegian months again
    {"Januar ", 1}, {"Februar ", 1}, {"Mars  ", 1}, {"April  ", 1}, {"Mai  ", 1}, {"Juni ", 1},
    {"Juli ", 1}, {"August  ", 1}, {"September  ", 1}, {"Oktober ", 1}, {"November  ", 1},
    {"Desember", -11},
    {nullptr, 0},
};

// Null selects the linear search. theIndexCount is read only after this pointer was seen non-null.
std::atomic<const MNextEntry**> theIndex{nullptr};
int theIndexCount = 0;

// Returns the table row whose name equals the whole text, ignoring case, or null. The Norwegian
// names stand in the table twice, so the two searches may return different rows, but both rows
// have the same successor.
const MNextEntry* findEntry(const char* text)
{
    const MNextEntry** index = theIndex.load(std::memory_order_acquire);
    if (index) {
        int low = 0;
        int high = theIndexCount - 1;
        while (low <= high) {
            int mid = (low + high) / 2;
            int c = MStrCmpCI(text, index[mid]->name);
            if (c == 0)
                return index[mid];
            if (c < 0)
                high = mid - 1;
            else
                low = mid + 1;
        }
        return nullptr;
    }
    for (const MNextEntry* e = theNextTable; e->name; ++e)
        if (MStrCmpCI(text, e->name) == 0)
            return e;
    return nullptr;
}

// Writes the decimal digits [first, last) raised by one, without leading zeros.
char* writeIncremented(char* out, const char* first, const char* last)
{
    // Leading zeros go first: 0129 becomes 130, and 000 leaves no digits and ends as 1.
    while (first < last && *first == '0')
        ++first;
    int n = static_cast<int>(last - first);
    char* digits = out + 1;   // room for a carry into a new leading digit
    std::memcpy(digits, first, static_cast<size_t>(n));
    int i = n - 1;
    // Turns trailing nines into zeros and stops at the digit that takes the carry: in 1299 the 2
    // becomes 3, giving 1300.
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i >= 0) {
        ++digits[i];
        std::memmove(out, digits, static_cast<size_t>(n));
        out[n] = 0;
        return out + n;
    }
    // Only nines, or no digits at all: the 1 goes into the spare place, so 99 gives 100 and an
    // empty run gives 1.
    out[0] = '1';
    out[n + 1] = 0;
    return out + n + 1;
}

}  // namespace

void initNext()
{
    if (theIndex.load(std::memory_order_acquire))
        return;
    int count = 0;
    while (theNextTable[count].name)
        ++count;
    auto index =
        static_cast<const MNextEntry**>(MMalloc(static_cast<int>(sizeof(MNextEntry*)) * count));
    // Without memory the index stays null and lookups keep scanning the table.
    if (!index)
        return;
    for (int i = 0; i < count; ++i)
        index[i] = &theNextTable[i];
    // Exchange sort, ascending without regard to case.
    for (int i = 0; i < count - 1; ++i)
        for (int j = i + 1; j < count; ++j)
            if (MStrCmpCI(index[j]->name, index[i]->name) < 0) {
                const MNextEntry* t = index[i];
                index[i] = index[j];
                index[j] = t;
            }
    // The count must be written before the release store: a thread that sees the pointer then also
    // sees the matching count.
    theIndexCount = count;
    theIndex.store(index, std::memory_order_release);
}

void freeNext()
{
    // Taking the pointer out first makes a second call do nothing and lets initNext build a new
    // index later.
    const MNextEntry** index = theIndex.exchange(nullptr, std::memory_order_acq_rel);
    if (index)
        MFree(static_cast<void*>(index));
}

// text and out must be separate buffers, as the text is copied with memcpy before it is changed in
// place.
void next(const char* text, char* out)
{
    if (!text || !*text) {
        std::strcpy(out, "1");
        return;
    }
    if (const MNextEntry* e = findEntry(text)) {
        // The step counts table rows, which works because e points into theNextTable even when
        // found through the index. DEC steps back 11 rows to Jan, and the result takes the table's
        // spelling: April gives "May " with its blank, which in turn gives June, while May gives
        // Jun.
        std::strcpy(out, (e + e->step)->name);
        return;
    }
    size_t len = std::strlen(text);
    // 100 bytes plus one carried digit and the terminating zero stay within theNEXTBUFFER.
    if (len > 100) {
        out[0] = 0;
        return;
    }
    std::memcpy(out, text, len + 1);

    bool carry = false;
    // Q2 1999 becomes Q3 1999 and is done; only Q4 goes on to the number at the end.
    if ((out[0] == 'Q' || out[0] == 'q') && out[1] >= '1' && out[1] <= '4' && out[2] == ' ') {
        if (out[1] < '4') {
            ++out[1];
            return;
        }
        out[1] = '1';
        carry = true;
    }

    char* last = out + len;
    char* first = last;
    while (first > out && first[-1] >= '0' && first[-1] <= '9')
        --first;
    // A copy is needed because the new number is written over the place the digits came from.
    char digits[104];
    int n = static_cast<int>(last - first);
    std::memcpy(digits, first, static_cast<size_t>(n));

    // After Q4 a number up to 100 is counted modulo 100: Q4 98 gives Q1 99, Q4 99 gives Q1 0, and
    // without digits a 1 is appended. Larger numbers go to writeIncremented, so Q4 1999 gives Q1
    // 2000.
    if (carry) {
        const char* d = digits;
        while (d < digits + n && *d == '0')
            ++d;
        int significant = static_cast<int>(digits + n - d);
        int value = 0;
        for (const char* q = d; q < digits + n && significant <= 3; ++q)
            value = value * 10 + (*q - '0');
        if (significant <= 3 && value <= 100) {
            int next = (value + 1) % 100;
            char* p = first;
            if (next >= 10)
                *p++ = static_cast<char>('0' + next / 10);
            *p++ = static_cast<char>('0' + next % 10);
            *p = 0;
            return;
        }
    }
    writeIncremented(first, digits, digits + n);
}
