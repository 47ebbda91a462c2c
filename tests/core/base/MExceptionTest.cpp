/*
 * Tests an error record that holds a current code with optional detail text and a span, plus a
 * growing list of warnings, and that turns codes into readable text. Setters store a code,
 * directly or translated from a system or REXX return code; getErrorText and getWarningText then
 * pass it to the installed lookup hook and return a buffer the caller frees with MFree. The
 * default lookup reads the core library's string table and falls back to a numbered form. The hook
 * is shared by all records, so a test that installs one must put the previous one back before it
 * ends.
 */
#include "base/MException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "pm/dos.h"
#include "pm/res.h"

namespace {

// Every error code with its message and short tag (empty where it has none).
struct ErrorText {
  // The code doubles as an offset into the string table: messages sit at 10000 + code and tags at
  // 12000 + code, so code 206 uses entries 10206 and 12206.
  int code;
  const char* tag;
  const char* message;
};
// Expected texts are compared character for character with the string table, so wording, spacing
// and punctuation here must change together with the resource. The gaps count as well: 60, 400 and
// 412 have no row, and FallbackFormsWithoutATableEntry expects a numbered text for them.
const ErrorText kErrorTexts[] = {
    {0, "!NE", "No Error"},
    {1, "!P1", "Parse Error: Expecting String, Number, Constant, Label, or Function"},
    {2, "!P2", "Parse Error: Expecting Binary operator, comma, semicolon, or paren"},
    {3, "!NFR", "Not a Formula"},
    {4, "!NM(", "No Matching ("},
    {5, "!NM[", "No Matching ["},
    {6, "!NM{", "No Matching {"},
    {7, "!U?,", "Unexpected Comma"},
    {8, "!NM{", "No Matching {"},
    {9, "!U?;", "Unexpected ;"},
    {10, "!PAR", "Unknown Parsing Error"},
    {11, "![]?", "Bad Array Element. Elements can only be numbers or strings."},
    {12, "!SUF", "Stack Underflow"},
    {13, "!RTF", "Feed Not Found"},
    {14, "!/0", "Divide by Zero"},
    {15, "!RAT", "Cannot Calculate Rate"},
    {16, "!IRR", "Cannot Calculate Internal Rate of Return"},
    {17, "!ADR", "The string paramter could not be converted to an address"},
    {18, "!NA", "Not Available"},
    {19, "!NCRF", "A Cell Reference is required for this function"},
    {20, "!SAME", "The SAME() function requires a reference to a cell with a formula and there can be 60 levels of SAME() functions"},
    {21, "!NPRM", "This function requires a different number of parameters"},
    {22, "!NFE", "Not found"},
    {23, "!MSE", "The matrixes were of the wrong size for this operation."},
    {24, "!SME", "This operation cannot be completed on a singular matrix."},
    {25, "!DPE", "The parameters to the Depreciation function are incorrect."},
    {26, "!CHE", "The choose value is out of bounds."},
    {27, "!INDE", "The index function requires a range or address."},
    {28, "!ELME", "The element function was out of bounds"},
    {29, "!LUE", "The lookup range was incorrect or the data was not found"},
    {30, "!GEN", "General Error"},
    {31, "!PRO", "The cell or range was protected and cannot be changed"},
    {32, "!ROL", "A layer is marked as read only and cannot be changed"},
    {33, "!ROM", "The model is read only and cannot be changed"},
    {34, "!CIRC", "Circular Reference"},
    {35, "!NDPBE", "Vorn cannot understand any of the data formats on the clipboard"},
    {36, "!MDPBE", "Vorn format data is required for this operation"},
    {37, "!DSPBE", "The shape of the source and destination ranges are incompatable"},
    {38, "!DTPBE", "Vorn cannot perform a this special paste operation with with type of data"},
    {39, "!MBE", "You can only move data within the same layer"},
    {40, "!NTLE", "Number too large"},
    {41, "!LNF", "Label not found. (Perhaps you forgot to enclose a text entry in quotes?)"},
    {42, "!AINF", "AddIn not found"},
    {43, "!TYPE", "Wrong type of input. (Look at the Input Type setting in the Range view of the Selection Manager.)"},
    {44, "!NSTF", "Not a sheet type"},
    {45, "!NDTF", "Not a date or time string"},
    {46, "!BSE", "Bad Shape Error."},
    {47, "!NBMP", "File is not recognized as a bitmap. Set the file's type to Bitmap and try again."},
    {48, "!LTE", "The label is truncated."},
    {49, "!RMSAS", "A multiple range was saved as a single range."},
    {50, "!CBSL", "The cell is beyond the sheet's limits."},
    {51, "!SBBA", "The save was blocked by an AddIn."},
    {52, "!EBBA", "Entry is blocked by an AddIn."},
    {53, "!FRWE", "After replacing in the cell, Find found the string again.  Verify that the Number checkbox isn't set if you're replacing strings."},
    {54, "!GHC", "Cannot goto a hidden cell/range.  Select a different cell/range or unhide the cell/range."},
    {55, "!ITR", "The target for a DDE Link operation must be a valid cell address."},
    {56, "!TMW", "Cannot create any more windows.  Vorn (at this time) only supports up to 32 windows open at a time.  Close some windows and try again."},
    {57, "!FSNF", "Tried to replace in a cell that did not have the target string."},
    {58, "!DSE5", "This version of Vorn does not support Excel 5 workbook files.  Try saving the file from Excel as a Lotus .WK3 or WK4 file, or save the sheets one at a time as XLS version 4 files."},
    {59, "!NPDI", "There are no printer drivers installed.  Please install a printer driver before trying to print."},
    {200, "!FSFNF", "File Not Found File Error"},
    {201, "!FSPNF", "Path Not Found File Error"},
    {202, "!FSTMF", "Too Many Files open File Error"},
    {203, "!FSAD", "Access Denied File Error"},
    {204, "!IFA", "Attempt made to access an invalid file."},
    {205, "!NDD", "Not a DOS disk."},
    {206, "!FSV", "File sharing violation encountered."},
    {207, "!FSB", "File sharing buffer error occured."},
    {208, "!CMF", "Cannot make file."},
    {209, "!FIP", "Invalid file parameter found."},
    {210, "!DIUF", "Device is in use."},
    {211, "!DLE", "Drive is locked."},
    {212, "!FSOFE", "The file could not be opened."},
    {213, "!DFE", "The disk is full."},
    {214, "!FER", "The file name exceeds the allowable range."},
    {215, "!PBE", "The pipe is busy."},
    {216, "!IFH", "Invalid file handle encountered."},
    {217, "!WP", "The file is write protected."},
    {218, "!WF", "A write fault occurred."},
    {219, "!LVF", "A lock violation was encountered."},
    {220, "!BPE", "The pipe is broken."},
    {221, "!MDF", "More Data File error encountered"},
    {222, "!FUFTE", "The requested file could not be opened as its type is unknown"},
    {223, "!FUSFTE", "Vorn 2 does not support this file format at this time"},
    {224, "", "Invalid password entered.  Access denied."},
    {225, "", "The two passwords you entered did not match.  Password left unchanged."},
    {226, "", "Unknown file error."},
    {227, "!NFM3", "No FM3 file could be found."},
    {228, "", "To open a file via DDE, the file must be saved and fully specified."},
    {229, "", "Some formulas could not be translated; their cells keep their values."},
    {403, "", "REXX error: Program Unreadable. Unlock file or see if there is another process using it."},
    {404, "", "REXX error: Program Interrupted"},
    {405, "", "REXX error: Machine resources exhausted. Rewrite procedure or get more memory."},
    {406, "", "REXX error: Unmatched /* or quote"},
    {407, "", "REXX error: WHEN or OTHERWISE expected."},
    {408, "", "REXX error: Unexpected THEN or ELSE"},
    {409, "", "REXX error: Unexpected WHEN or OTHERWISE"},
    {410, "", "REXX error: Unexpected or unmatched END"},
    {411, "", "REXX error: Control stack full. Only 100 nested structures allowed."},
    {413, "", "REXX error: Invalid character in program."},
    {414, "", "REXX error: Incomplete DO/SELECT/IF"},
    {415, "", "REXX error: Invalid hexadecimal or binary string"},
    {416, "", "REXX error: Label not found"},
    {417, "", "REXX error: Unexpected PROCEDURE"},
    {418, "", "REXX error: THEN expected"},
    {419, "", "REXX error: String or Symbol expected"},
    {420, "", "REXX error: Symbol expected"},
    {421, "", "REXX error: Invalid data at the end of a clause"},
    {423, "", "REXX error: Invalid character string"},
    {424, "", "REXX error:Invalid TRACE request"},
    {425, "", "REXX error:Invalid sub-keyword found"},
    {426, "", "REXX error: Invalid whole numbers"},
    {427, "", "REXX error: Invalid DO Syntax"},
    {428, "", "Invalid LEAVE or ITERATE"},
    {429, "", "REXX error: Environment name too long"},
    {430, "", "REXX error: Name or string too long"},
    {431, "", "REXX error: Name starts with a number or period/"},
    {433, "", "REXX error: Invalid expression result"},
    {434, "", "REXX error: Logical Value not 0 or 1"},
    {435, "", "REXX error: Invalid Expression"},
    {436, "", "REXX error: Unmatched ( in expression"},
    {437, "", "REXX error: Unexpected . or )"},
    {438, "", "REXX error: Invalid template or pattern"},
    {439, "", "REXX error: Evaluation stack overflow. Simplify nested expressions."},
    {440, "", "REXX error: Incorrect call to routine"},
    {441, "", "REXX error: Bad arithmetic conversion"},
    {442, "", "REXX error: Arithmetic overflow/underflow (perhaps dividing by zero?)"},
    {443, "", "REXX error: Routine not found"},
    {444, "", "REXX error: Function did not return data."},
    {445, "", "REXX error: No data specified on function RETURN"},
    {446, "", "REXX error: Invalid variable reference"},
    {447, "", "REXX error: Unexpected label"},
    {448, "", "REXX error: Failure in system service"},
    {449, "", "REXX error: Interpretation error"},
};

// A fresh record that is destroyed at the end of the test.
struct Record {
  // The record is set up and torn down by explicit calls: _init has to run before any other member
  // is used, and _destroy ends its use. Wrapping the pair lets a test leave early through a failed
  // assertion without skipping the teardown.
  MException e;
  Record() { e._init(); }
  ~Record() { e._destroy(); }
};

// Takes ownership of the returned buffer. The copy is made before MFree, and a null result becomes
// "(null)", so a missing text fails the comparison instead of crashing the test.
std::string takeText(char* text) {
  std::string s = text ? text : "(null)";
  MFree(text);
  return s;
}

TEST(MException, InitClearsEverything) {
  MException e;
  // Filling the object with a non-zero pattern first makes a field that _init forgets show up; on
  // memory that happened to be zero the checks below would pass anyway.
  std::memset(&e, 0x5A, sizeof e);
  e._init();
  EXPECT_EQ(e.getErrorCode(), 0);
  EXPECT_EQ(e.getErrorDetail(), nullptr);
  EXPECT_EQ(e.getWarningCnt(), 0);
  EXPECT_EQ(e.warningCapacity, 0);
  EXPECT_EQ(e.warningCodes, nullptr);
  EXPECT_EQ(e.warningTexts, nullptr);
  EXPECT_EQ(e.errorStart, 0);
  EXPECT_EQ(e.errorEnd, 0);
  // Destroying a record that never received a detail or a warning has to work while its pointers
  // are still null.
  e._destroy();
}

TEST(MException, SetErrorReplacesTheDetail) {
  Record r;
  r.e.setError(31, "first");
  EXPECT_EQ(r.e.getErrorCode(), 31);
  EXPECT_STREQ(r.e.getErrorDetail(), "first");
  r.e.setError(32, "second");
  EXPECT_STREQ(r.e.getErrorDetail(), "second");
  // A null detail clears the earlier text. Without that, "second" would be reported as the detail
  // of error 33.
  r.e.setError(33, nullptr);
  EXPECT_EQ(r.e.getErrorCode(), 33);
  EXPECT_EQ(r.e.getErrorDetail(), nullptr);
  r.e.setErrorSpan(3, 7);
  EXPECT_EQ(r.e.errorStart, 3);
  EXPECT_EQ(r.e.errorEnd, 7);
}

TEST(MException, SystemReturnCodesMapOntoFileCodes) {
  struct Case {
    int rc, code;
  } cases[] = {{2, 200},   {3, 201},   {15, 201},  {4, 202},   {5, 203},   {6, 216},
               {12, 204},  {19, 217},  {26, 205},  {29, 218},  {32, 206},  {33, 219},
               {36, 207},  {82, 208},  {87, 209},  {99, 210},  {108, 211}, {109, 220},
               {110, 212}, {112, 213}, {206, 214}, {231, 215}, {234, 221}, {1, 226},
               {640, 226}, {-1, 226},  {95, 226},  {7, 226}};
  for (const Case& c : cases) {
    // A new record for each case keeps the code of the previous case from hiding a call that
    // stored nothing.
    Record r;
    r.e.setOSError(c.rc);
    EXPECT_EQ(r.e.getErrorCode(), c.code) << c.rc;
    EXPECT_EQ(r.e.getErrorDetail(), nullptr);
  }
  // The platform's own numbers are the ones mapped.
  EXPECT_EQ(MException::mapOSError(ERROR_SHARING_VIOLATION), 206);
  EXPECT_EQ(MException::mapOSError(ERROR_DISK_FULL), 213);
  Record r;
  r.e.setError(30, "kept");
  // A return code of 0 means success and must leave the record as it is, so an error noted earlier
  // survives a later system call that worked.
  r.e.setOSError(0);
  EXPECT_EQ(r.e.getErrorCode(), 30);
  EXPECT_STREQ(r.e.getErrorDetail(), "kept");
}

TEST(MException, RexxCodes) {
  struct Case {
    // Negative codes are negated and moved up by 400, so -41 becomes 400 + 41 = 441 and -49
    // becomes 449. Zero and positive codes are stored unchanged, which is why 7 stays 7 and 450
    // stays 450.
    int rc, code;
  } cases[] = {{-41, 441}, {-3, 403}, {-49, 449}, {0, 0}, {7, 7}, {450, 450}, {-1, 401}};
  for (const Case& c : cases) {
    Record r;
    r.e.setRexxError(c.rc);
    EXPECT_EQ(r.e.getErrorCode(), c.code) << c.rc;
  }
}

TEST(MException, WarningsGrowPastSixteen) {
  Record r;
  r.e.setError(48, nullptr);
  // Warning i gets code 100 + i, so the code tells its position; even positions have no detail and
  // odd ones do, to check that codes and texts stay paired.
  for (int i = 0; i < 16; ++i) r.e.addWarning(100 + i, i % 2 ? "odd" : nullptr);
  // Sixteen warnings fill the first allocation exactly. Growth waits for the next one, and doubles
  // the capacity to 32.
  EXPECT_EQ(r.e.warningCapacity, 16);
  r.e.addWarning(116, "seventeenth");
  EXPECT_EQ(r.e.warningCapacity, 32);
  for (int i = 17; i < 40; ++i) r.e.addWarning(100 + i, "more");
  // The 33rd warning doubles the capacity again, from 32 to 64, and the remaining ones up to 40
  // fit without another step.
  EXPECT_EQ(r.e.warningCapacity, 64);
  EXPECT_EQ(r.e.getWarningCnt(), 40);
  // Both growth steps have to carry the earlier codes over in order; for example, position 16 must
  // still read 116, the first warning added after the initial 16.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r.e.getWarning(i), 100 + i);
  EXPECT_EQ(r.e.getWarningDetail(0), nullptr);
  EXPECT_STREQ(r.e.getWarningDetail(1), "odd");
  EXPECT_STREQ(r.e.getWarningDetail(16), "seventeenth");
  EXPECT_EQ(r.e.getErrorCode(), 48);  // warnings never change the code

  // The static forms accept a null record, so code that was given no record can call them
  // unconditionally: the count is 0 and an added warning is dropped.
  EXPECT_EQ(MException::getWarningCnt(nullptr), 0);
  MException::addWarning(nullptr, 5, "ignored");
  MException::addWarning(&r.e, 227, nullptr);
  // Forty warnings came from the loops and one through the static form, which appends to the same
  // list at index 40.
  EXPECT_EQ(MException::getWarningCnt(&r.e), 41);
  EXPECT_EQ(r.e.getWarning(40), 227);
}

// Texts come from the installed lookup, asked with the code, in a buffer of ample size.
std::vector<int> g_asked;
// Matches the hook's signature: it receives a code and a buffer to fill, and returns nothing. It
// may write up to MEXCEPTION_TEXT_SIZE bytes, so callers of a hook must supply that much.
void recordingLookup(int code, char* buffer) {
  g_asked.push_back(code);
  std::snprintf(buffer, MEXCEPTION_TEXT_SIZE, "text of %d", code);
}

TEST(MException, TextsAreAskedOfTheInstalledLookup) {
  g_asked.clear();
  // Installing a hook returns the one it replaces. That value has to be kept, since later tests
  // expect the default texts and would otherwise read "text of" followed by a code.
  MErrorStringHook previous = setErrorStringHook(recordingLookup);
  Record r;
  r.e.setError(206, nullptr);
  r.e.addWarning(49, "detail");
  // The lookup runs when a text is requested, not when the code is stored, so the order of these
  // two calls decides the order in g_asked. The warning's detail plays no part in its text.
  EXPECT_EQ(takeText(r.e.getErrorText()), "text of 206");
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "text of 49");
  EXPECT_EQ(g_asked, (std::vector<int>{206, 49}));
  // One call does two jobs: it restores the earlier hook, and its return value proves that
  // recordingLookup was the one installed until now.
  EXPECT_EQ(setErrorStringHook(previous), recordingLookup);
  // The buffer handed out holds what the controller's lookup may write.
  char* text = r.e.getErrorText();
  // Writes the full promised size, so a smaller allocation would be overrun here. No terminator is
  // left in the buffer, so it must not be read as a string afterwards, only freed.
  std::memset(text, 'x', MEXCEPTION_TEXT_SIZE);
  MFree(text);
}

TEST(MException, FallbackFormsWithoutATableEntry) {
  // Two fallback spellings are expected: "Error" for negative codes and "ERROR" for other codes
  // without a table row. The extremes matter because 10000 + 2147483647 does not fit in an int.
  // The lowest value is written as a subtraction since 2147483648 is not an int literal that could
  // be negated.
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-3, "Error -3"},  {412, "ERROR 412"}, {400, "ERROR 400"}, {60, "ERROR 60"},
               {2147483647, "ERROR 2147483647"}, {-2147483647 - 1, "Error -2147483648"}};
  for (const Case& c : cases) {
    Record r;
    r.e.setError(c.code, nullptr);
    EXPECT_EQ(takeText(r.e.getErrorText()), c.text) << c.code;
  }
  // Warnings go through the same fallback as errors, so -8 gives the negative form here too.
  Record r;
  r.e.addWarning(-8, nullptr);
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "Error -8");
}

// Every code's message and short tag come from the core library's string table.
TEST(MException, EveryMessageComesFromTheStringTable) {
  for (const ErrorText& t : kErrorTexts) {
    Record r;
    r.e.setError(t.code, nullptr);
    EXPECT_EQ(takeText(r.e.getErrorText()), t.message) << t.code;
    char tag[64];
    // The return value is the length without the terminator, 3 for "!NE", and 0 when the table has
    // no such entry.
    int n = MLoadCoreString(12000 + t.code, tag, sizeof tag);
    if (t.tag[0] != 0) {
      EXPECT_STREQ(tag, t.tag) << t.code;
      EXPECT_EQ(n, static_cast<int>(std::strlen(t.tag)));
    } else {
      // Codes such as 224 and the REXX range have a message but no tag. The length is checked
      // instead of the buffer, so nothing is assumed about what a failed load leaves in it.
      EXPECT_EQ(n, 0) << t.code;
    }
  }
}

// The names code reports errors by show the messages they are named after: a number
// mistyped in the error-code header would show another error's text.
TEST(MException, NamedCodesShowTheMessagesOfTheirNames) {
  struct Case {
    int code;
    // Only the beginning of the message is given; it needs to be long enough to tell this message
    // from its neighbours.
    const char* message;
  } cases[] = {
      {MERR_EXPECT_OPERAND, "Parse Error: Expecting String"}, {MERR_NO_OPEN_BRACE, "No Matching {"},
      {MERR_UNKNOWN_PARSE, "Unknown Parsing Error"},          {MERR_STACK_UNDERFLOW, "Stack Underflow"},
      {MERR_DIVIDE_BY_ZERO, "Divide by Zero"},                {MERR_NEED_REFERENCE, "A Cell Reference is required"},
      {MERR_SAME, "The SAME() function"},                     {MERR_ARGUMENT_COUNT, "This function requires a different"},
      {MERR_GENERAL, "General Error"},                        {MERR_PROTECTED, "The cell or range was protected"},
      {MERR_LAYER_READ_ONLY, "A layer is marked as read only"}, {MERR_MODEL_READ_ONLY, "The model is read only"},
      {MERR_NUMBER_TOO_LARGE, "Number too large"},            {MERR_LABEL_NOT_FOUND, "Label not found."},
      {MERR_ADDIN_NOT_FOUND, "AddIn not found"},              {MERR_WRONG_INPUT, "Wrong type of input."},
      {MERR_BAD_SHAPE, "Bad Shape Error."},                   {MERR_NOT_BITMAP, "File is not recognized as a bitmap."},
      {MERR_BEYOND_SHEET, "The cell is beyond the sheet's limits."}, {MERR_SAVE_BLOCKED, "The save was blocked"},
      {MERR_ENTRY_BLOCKED, "Entry is blocked"},               {MERR_LAST_NUMBERED, "There are no printer drivers"},
      {MERR_FILE_NOT_FOUND, "File Not Found"},                {MERR_INVALID_PARAMETER, "Invalid file parameter"},
      {MERR_DISK_FULL, "The disk is full."},                  {MERR_UNKNOWN_FILE_ERROR, "Unknown file error."},
      {MERR_NO_FM3_FILE, "No FM3 file"},                      {MERR_DDE_FILE_UNSAVED, "To open a file via DDE"},
  };
  for (const Case& c : cases) {
    Record r;
    r.e.setError(c.code, nullptr);
    std::string text = takeText(r.e.getErrorText());
    // Compares just the first strlen(c.message) characters. A text shorter than that counts as
    // different and does not throw, because the start position 0 is valid even for an empty
    // string.
    EXPECT_EQ(text.compare(0, std::strlen(c.message), c.message), 0) << c.code << ": " << text;
  }
}

// An error and two warnings share one record here, and each text must follow its own code. The
// detail "detail" is not appended to the table text of code 48.
TEST(MException, WarningTextsComeFromTheTableToo) {
  Record r;
  r.e.setError(213, nullptr);
  EXPECT_EQ(takeText(r.e.getErrorText()), "The disk is full.");
  r.e.addWarning(227, nullptr);
  r.e.addWarning(48, "detail");
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "No FM3 file could be found.");
  EXPECT_EQ(takeText(r.e.getWarningText(1)), "The label is truncated.");
}

// A stand-in for the controller's message lookup: reads the same table, records its calls.
std::vector<int> g_standInAsked;
// Has to load from the core library and not from the test program, so it finds the module through
// the address of a function that lives there, MDefaultErrorString. The buffer must hold at least
// 500 bytes, the limit given to both the load and the fallback.
void standInErrorString(int code, char* buffer) {
  g_standInAsked.push_back(code);
  HMODULE core = NULLHANDLE;
  DosQueryModFromEIP(&core, nullptr, 0, nullptr, nullptr,
                     reinterpret_cast<ULONG_PTR>(&MDefaultErrorString));
  // Code 206 loads entry 10206. A result of 0 means no such string, and then the buffer is filled
  // here, because a hook has no other way to report a miss.
  if (WinLoadString(NULLHANDLE, core, 10000 + code, 500, buffer) == 0)
    std::snprintf(buffer, 500, "stand-in %d", code);
}

TEST(MException, StandInControllerLookupReadsTheTable) {
  g_standInAsked.clear();
  MErrorStringHook previous = setErrorStringHook(standInErrorString);
  Record r;
  r.e.setError(206, nullptr);
  r.e.addWarning(49, "detail");
  EXPECT_EQ(takeText(r.e.getErrorText()), "File sharing violation encountered.");
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "A multiple range was saved as a single range.");
  r.e.setError(412, nullptr);
  // Code 412 has no row, so the installed hook's own fallback appears. The "ERROR 412" form
  // belongs to the default lookup and is not applied on top of a hook.
  EXPECT_EQ(takeText(r.e.getErrorText()), "stand-in 412");
  EXPECT_EQ(g_standInAsked, (std::vector<int>{206, 49, 412}));
  EXPECT_EQ(setErrorStringHook(previous), standInErrorString);
  EXPECT_EQ(takeText(r.e.getErrorText()), "ERROR 412");
}

}  // namespace
