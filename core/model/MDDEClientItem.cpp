/*
 * Holds one DDE link and runs its conversation on the model's thread. initiate makes the hidden
 * window and sends the call; the answers come back through conversationMessage, which lists the
 * partners, hands data records to dataArrived and frees what it was given. Data flows from a
 * partner's record through recordSound and a private copy of its text to MModel::pasteLinkData,
 * and an acknowledgement goes back. The window, the partner list and the idle flag are the shared
 * state: posting needs the window, and once the link is idle, arriving messages change nothing in
 * it.
 */
#include "model/MDDEClientItem.h"

#include <atomic>
#include <cstring>

#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStream.h"
#include "model/MClipStream.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {

// Null until a table is installed. Without one a link has no window handle, so initiate marks it
// started and sends nothing.
std::atomic<const MDDEWindowOps*> g_windowOps{nullptr};

constexpr int PASTE_VALUES = 1;

char* copyOrNull(const char* text) { return text != nullptr ? MRequestCopyText(text) : nullptr; }

void replaceText(char*& field, const char* text) {
  // The copy is made before the old text is freed, so a caller may pass the field's own text. A
  // null text clears the field.
  char* copy = copyOrNull(text);
  if (field != nullptr) MFree(field);
  field = copy;
}

// A string of the link record: the null block stays null.
char* readText(MStream* s) { return static_cast<char*>(s->readPtr()); }

}  // namespace

// The exchange is one atomic step, so the caller gets exactly the table it displaced and can put
// it back later.
const MDDEWindowOps* setDDEWindowOps(const MDDEWindowOps* ops) { return g_windowOps.exchange(ops); }
const MDDEWindowOps* ddeWindowOps() { return g_windowOps.load(); }

MDDEClientItem::MDDEClientItem(MModel* m) : model(m) {
  target.init();
  partners = static_cast<HWND*>(MMalloc(static_cast<int>(sizeof(HWND)) * partnerCapacity));
  // A capacity of 0 records the failed allocation; addPartner then tries again with 16 places when
  // the first partner answers.
  if (partners == nullptr) partnerCapacity = 0;
}

// No terminate is sent from here. A caller that wants the partners told calls terminateAll first,
// as MModel::endLinks does, because it needs the window that is destroyed below.
MDDEClientItem::~MDDEClientItem() {
  if (application != nullptr) MFree(application);
  if (topic != nullptr) MFree(topic);
  if (item != nullptr) MFree(item);
  if (name != nullptr) MFree(name);
  target.free();
  if (window != nullptr) {
    MDDEClientWindow* w = window;
    // Cleared before destroy runs, so a call back into the link during the cleanup finds no window
    // to post from.
    window = nullptr;
    if (const MDDEWindowOps* ops = ddeWindowOps()) ops->destroy(w);
  }
  if (partners != nullptr) MFree(partners);
}

// ---- The link record ----

void MDDEClientItem::write(MStream* s) {
  s->writeString(application);
  s->writeString(topic);
  s->writeString(item);
  s->writeString(name);
  target.write(s);
  // The casts keep the bits: the initial -1 of reserved2 goes out as 0xFFFFFFFF, and read turns it
  // back into -1.
  s->writeLong(static_cast<uint32_t>(reserved1));
  s->writeLong(static_cast<uint32_t>(reserved2));
}

void MDDEClientItem::read(MStream* s) {
  // The whole record is read into locals, in the order write uses, before a field is replaced.
  // Damage is not reported here: the caller must ask the stream, as MModel::replayLinkElement does
  // with isError.
  char* a = readText(s);
  char* t = readText(s);
  char* i = readText(s);
  char* n = readText(s);
  MSelection sel;
  sel.init(s);
  uint32_t r1 = s->readLong();
  uint32_t r2 = s->readLong();
  if (application != nullptr) MFree(application);
  if (topic != nullptr) MFree(topic);
  if (item != nullptr) MFree(item);
  if (name != nullptr) MFree(name);
  application = a;
  topic = t;
  item = i;
  name = n;
  target.free();
  target.init(&sel, 1);
  sel.free();
  reserved1 = static_cast<int32_t>(r1);
  reserved2 = static_cast<int32_t>(r2);
}

// ---- Texts and target ----

void MDDEClientItem::setLink(const char* a, const char* t, const char* i) {
  replaceText(application, a);
  replaceText(topic, t);
  replaceText(item, i);
}

void MDDEClientItem::setName(const char* n) { replaceText(name, n); }

void MDDEClientItem::setTarget(const MRange* range) {
  if (range == nullptr) return;
  MAddress first, last;
  // An empty range leaves first as a default address, which then becomes the target's current
  // cell.
  if (range->getCount() > 0) range->getItem(0, first, last);
  target.setAddressAndRange(&first, range);
}

char* MDDEClientItem::getApplication() { return copyOrNull(application); }
char* MDDEClientItem::getTopic() { return copyOrNull(topic); }
char* MDDEClientItem::getItem() { return copyOrNull(item); }
char* MDDEClientItem::getName() { return copyOrNull(name); }
MModel* MDDEClientItem::getModel() { return model; }

char* MDDEClientItem::getTargetText() {
  char text[300];
  text[0] = '\0';
  if (model != nullptr) {
    // The reader lock covers only the conversion, and the result is copied after its release.
    // Without a model the text stays empty.
    MReadLocked held(model->lock);
    model->addressToText(&target.current, text, sizeof text, -1);
  }
  return MRequestCopyText(text);
}

// ---- Records ----

PDDESTRUCT MDDEClientItem::makeDDEStruct(const char* itemName, USHORT status, USHORT format, const void* data,
                                         ULONG length) {
  // n counts the terminating zero, so a null name still takes one byte. For "A1" and 5 data bytes,
  // n is 3, the data starts at offset 15 and the block takes 20 bytes.
  size_t n = (itemName != nullptr ? std::strlen(itemName) : 0) + 1;
  size_t total = sizeof(DDESTRUCT) + n + length;
  // The offsets are 16 bits wide: an item name that does not fit them makes no record.
  if (sizeof(DDESTRUCT) + n > 0xFFFF || total > 0x7FFFFFFF) return nullptr;
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(total), PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) !=
      NO_ERROR)
    return nullptr;
  auto* d = static_cast<PDDESTRUCT>(p);
  d->cbData = length;
  d->fsStatus = status;
  d->usFormat = format;
  d->offszItemName = sizeof(DDESTRUCT);
  // A record without data, such as an advise or a request, points its data offset at 12, just
  // behind the header. That still passes the checks in recordSound.
  d->offabData = static_cast<USHORT>(data != nullptr && length > 0 ? sizeof(DDESTRUCT) + n : sizeof(DDESTRUCT));
  char* bytes = static_cast<char*>(p);
  std::memcpy(bytes + sizeof(DDESTRUCT), itemName != nullptr ? itemName : "", n);
  if (data != nullptr && length > 0) std::memcpy(bytes + d->offabData, data, length);
  return d;
}

bool MDDEClientItem::recordSound(const void* record, ULONG size) {
  if (record == nullptr || size < sizeof(DDESTRUCT)) return false;
  // The header is copied out, so the checks work on one fixed set of values and need no alignment
  // of the block.
  DDESTRUCT h;
  std::memcpy(&h, record, sizeof h);
  const auto* b = static_cast<const unsigned char*>(record);
  if (h.offszItemName < sizeof(DDESTRUCT) || h.offszItemName >= size) return false;
  if (std::memchr(b + h.offszItemName, 0, size - h.offszItemName) == nullptr) return false;
  if (h.offabData < sizeof(DDESTRUCT) || h.offabData > size) return false;
  // The subtraction cannot wrap because offabData was held to size just above. With size 20 and
  // offabData 15, cbData may be at most 5; comparing a sum instead could overflow.
  return h.cbData <= size - h.offabData;
}

// ---- The conversation ----

HWND MDDEClientItem::getWindowHandle() const {
  const MDDEWindowOps* ops = ddeWindowOps();
  return window != nullptr && ops != nullptr ? ops->handle(window) : NULLHANDLE;
}

void MDDEClientItem::initiate() {
  if (started || idle) return;
  // Set before the attempt, so a link whose window could not be made is not tried again.
  started = 1;
  const MDDEWindowOps* ops = ddeWindowOps();
  if (ops == nullptr) return;
  // The window is stored before the initiate goes out, because an answer leads to addPartner,
  // which posts from this window's handle.
  window = ops->create(this);
  HWND hwnd = getWindowHandle();
  // Without an application or a topic (null or empty) nothing is sent.
  if (hwnd == NULLHANDLE || application == nullptr || topic == nullptr || application[0] == '\0' ||
      topic[0] == '\0')
    return;
  CONVCONTEXT context{sizeof(CONVCONTEXT), DDECTXT_CASESENSITIVE, 39, 850, 0, 0};
  WinDdeInitiate(hwnd, application, topic, &context);
}

int MDDEClientItem::findPartner(HWND partner) const {
  for (int i = 0; i < partnerCount; ++i)
    if (partners[i] == partner) return i;
  return -1;
}

void MDDEClientItem::dropPartner(int index) {
  if (index < 0 || index >= partnerCount) return;
  // Later partners move down one place, so indexes held across this call go stale.
  std::memmove(partners + index, partners + index + 1, sizeof(HWND) * static_cast<size_t>(partnerCount - index - 1));
  --partnerCount;
}

bool MDDEClientItem::post(HWND partner, ULONG msg, PDDESTRUCT record, ULONG options) {
  HWND from = getWindowHandle();
  if (from == NULLHANDLE) {
    // With no window there is no post to take the record over, so it is freed here and the caller
    // must not touch it afterwards.
    if (record != nullptr) DosFreeMem(record);
    return false;
  }
  if (WinDdePostMsg(partner, from, msg, record, options)) return true;
  // The partner is gone (or its queue stayed full): it is no partner any more.
  dropPartner(findPartner(partner));
  return false;
}

void MDDEClientItem::addPartner(HWND partner) {
  if (idle || partner == NULLHANDLE || findPartner(partner) >= 0) return;
  if (partnerCount == partnerCapacity) {
    // Growth goes 16, 32, 64; the 16 is for a list whose first allocation failed. If growing
    // fails, the old list stays whole and the new partner is ignored.
    int32_t capacity = partnerCapacity > 0 ? partnerCapacity * 2 : 16;
    auto* grown = static_cast<HWND*>(MMalloc(static_cast<int>(sizeof(HWND)) * capacity));
    if (grown == nullptr) return;
    if (partnerCount > 0) std::memcpy(grown, partners, sizeof(HWND) * static_cast<size_t>(partnerCount));
    if (partners != nullptr) MFree(partners);
    partners = grown;
    partnerCapacity = capacity;
  }
  // Listed before the first post, so that a failed advise can drop the partner again; in that case
  // no request follows.
  partners[partnerCount++] = partner;
  if (!post(partner, WM_DDE_ADVISE, makeDDEStruct(item, DDE_FACKREQ, DDEFMT_TEXT, nullptr, 0), DDEPM_RETRY))
    return;
  requestData(partner);
}

void MDDEClientItem::requestData(HWND partner) {
  post(partner, WM_DDE_REQUEST, makeDDEStruct(item, DDE_FACKREQ, DDEFMT_TEXT, nullptr, 0), DDEPM_RETRY);
}

void MDDEClientItem::removePartner(HWND partner) {
  int at = findPartner(partner);
  if (at < 0) return;
  // Dropped first, then told. A partner that is not listed gets no terminate, so a second
  // terminate from the same partner goes unanswered.
  dropPartner(at);
  HWND from = getWindowHandle();
  if (from != NULLHANDLE) WinDdePostMsg(partner, from, WM_DDE_TERMINATE, nullptr, DDEPM_RETRY);
}

void MDDEClientItem::terminateAll() {
  HWND from = getWindowHandle();
  if (from == NULLHANDLE) return;
  // Posts directly and not through post, which drops a partner on failure and would shift the list
  // under this loop.
  for (int i = 0; i < partnerCount; ++i) WinDdePostMsg(partners[i], from, WM_DDE_TERMINATE, nullptr, 0);
}

// An acknowledgement, positive or negative, changes nothing: the partner stays listed.
void MDDEClientItem::ackReceived(HWND, PDDESTRUCT) {}

void MDDEClientItem::dataArrived(HWND partner, PDDESTRUCT record, ULONG size) {
  if (idle || model == nullptr) return;
  // Outside input: nothing is read from a record that does not fit its block, and it gets
  // no acknowledgement.
  if (!recordSound(record, size)) return;
  USHORT format = record->usFormat;
  const char* data = reinterpret_cast<const char*>(DDES_PABDATA(record));
  // The text ends at its zero or at the end of the data, whichever comes first; CR LF goes
  // on a copy of it, never into the partner's block.
  const void* zero = std::memchr(data, 0, record->cbData);
  // With data "12", a zero and two more bytes, n is 2 and the rest is ignored. Empty data gives n
  // 0 and pastes an empty text.
  size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : record->cbData;
  bool extend = n >= 2 && data[n - 1] != '\n' && data[n - 2] != '\r';
  // Three bytes beyond the text: CR, LF and the closing zero.
  auto* text = static_cast<char*>(MMalloc(static_cast<int>(n + 3)));
  if (text == nullptr) return;
  std::memcpy(text, data, n);
  if (extend) {
    text[n++] = '\r';
    text[n++] = '\n';
  }
  text[n] = '\0';
  {
    MClipStream clip(MClipStream::Carrier{}, text);
    MFree(text);
    // Called without the model's lock, since pasteLinkData takes the write lock itself.
    model->pasteLinkData(&target, PASTE_VALUES, &clip, 0);
  }
  // Without a window there is nobody to send from: no shared block is made for nothing.
  if (getWindowHandle() != NULLHANDLE) post(partner, WM_DDE_ACK, makeDDEStruct(item, DDE_FACK, format, nullptr, 0), 0);
}

MRESULT MDDEClientItem::conversationMessage(ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND partner = static_cast<HWND>(reinterpret_cast<ULONG_PTR>(mp1));
  switch (msg) {
    case WM_DDE_INITIATEACK:
      if (!idle) addPartner(partner);
      if (mp2 != nullptr) DosFreeMem(mp2);
      return nullptr;
    case WM_DDE_DATA: {
      if (mp2 != nullptr) {
        ULONG size = 0;
        // The size comes from the system's knowledge of the block, not from the record, so
        // recordSound has an independent bound to test against.
        if (!idle && VornQuerySharedMemSize(mp2, &size) == NO_ERROR)
          dataArrived(partner, static_cast<PDDESTRUCT>(mp2), size);
        // dataArrived only borrows the record; it is freed here whether it was pasted, refused or
        // dropped by an idle link.
        DosFreeMem(mp2);
      }
      return nullptr;
    }
    case WM_DDE_ACK:
      if (!idle && mp2 != nullptr) {
        ULONG size = 0;
        if (VornQuerySharedMemSize(mp2, &size) == NO_ERROR && recordSound(mp2, size))
          ackReceived(partner, static_cast<PDDESTRUCT>(mp2));
      }
      if (mp2 != nullptr) DosFreeMem(mp2);
      return nullptr;
    case WM_DDE_TERMINATE:
      if (mp2 != nullptr) DosFreeMem(mp2);
      if (!idle) removePartner(partner);
      return nullptr;
    default:
      return nullptr;
  }
}

// From here on getWindowHandle gives NULLHANDLE, post frees its records unsent and the destructor
// has no window to destroy.
void MDDEClientItem::windowGone() { window = nullptr; }

void MDDEClientItem::makeIdle() {
  if (idle) return;
  // The order matters: terminateAll walks the partner list, so the count is cleared after it. The
  // window stays until the destructor, to receive late messages.
  terminateAll();
  partnerCount = 0;
  idle = 1;
}
