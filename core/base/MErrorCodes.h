// The error codes: what an MException carries, what request workers, readers and the formula
// engine report, and what an error cell holds.  Code n has its message in the core library's
// string table under id 10000 + n and its short tag under 12000 + n.  Codes travel in files,
// clipboard data and to add-ins, so their numbers never change.  The one place they are named:
// every layer includes this header rather than writing a number again.
#pragma once

enum : int {
  MERR_NONE = 0,                  // No Error
  MERR_EXPECT_OPERAND = 1,        // Parse Error: Expecting String, Number, Constant, Label, or Function
  MERR_EXPECT_OPERATOR = 2,       // Parse Error: Expecting Binary operator, comma, semicolon, or paren
  MERR_NOT_FORMULA = 3,           // Not a Formula
  MERR_NO_OPEN_PAREN = 4,         // No Matching (
  MERR_NO_OPEN_BRACKET = 5,       // No Matching [
  MERR_NO_MATCHING_BRACE = 6,     // No Matching { (6 and 8 share the text)
  MERR_UNEXPECTED_COMMA = 7,      // Unexpected Comma
  MERR_NO_OPEN_BRACE = 8,         // No Matching {
  MERR_UNEXPECTED_SEMICOLON = 9,  // Unexpected ;
  MERR_UNKNOWN_PARSE = 10,        // Unknown Parsing Error
  MERR_BAD_ARRAY_ELEMENT = 11,    // Bad Array Element
  MERR_STACK_UNDERFLOW = 12,      // Stack Underflow
  MERR_FEED_NOT_FOUND = 13,       // Feed Not Found
  MERR_DIVIDE_BY_ZERO = 14,       // Divide by Zero
  MERR_RATE = 15,                 // Cannot Calculate Rate
  MERR_IRR = 16,                  // Cannot Calculate Internal Rate of Return
  MERR_NOT_ADDRESS = 17,          // text not convertible to an address
  MERR_NOT_AVAILABLE = 18,        // Not Available
  MERR_NEED_REFERENCE = 19,       // a cell reference is required
  MERR_SAME = 20,                 // SAME() needs a formula cell, 60 levels at most
  MERR_ARGUMENT_COUNT = 21,       // a different number of parameters
  MERR_NOT_FOUND = 22,            // Not found
  MERR_MATRIX_SIZE = 23,          // matrices of the wrong size
  MERR_SINGULAR_MATRIX = 24,      // singular matrix
  MERR_DEPRECIATION = 25,         // depreciation parameters incorrect
  MERR_CHOOSE_BOUNDS = 26,        // choose value out of bounds
  MERR_INDEX_NEEDS_RANGE = 27,    // index needs a range or address
  MERR_ELEMENT_BOUNDS = 28,       // element out of bounds
  MERR_LOOKUP = 29,               // lookup range incorrect or data not found
  MERR_GENERAL = 30,              // General Error
  MERR_PROTECTED = 31,            // cell or range protected
  MERR_LAYER_READ_ONLY = 32,      // layer read only
  MERR_MODEL_READ_ONLY = 33,      // model read only
  MERR_CIRCULAR = 34,             // Circular Reference
  MERR_CLIP_NO_FORMAT = 35,       // no clipboard format understood
  MERR_CLIP_NEEDS_OWN_FORMAT = 36,// own format data required
  MERR_CLIP_SHAPE = 37,           // source and target shapes do not fit
  MERR_CLIP_SPECIAL_PASTE = 38,   // special paste impossible with this data
  MERR_MOVE_OTHER_MODEL = 39,     // moves only within the same layer
  MERR_NUMBER_TOO_LARGE = 40,     // Number too large
  MERR_LABEL_NOT_FOUND = 41,      // Label not found
  MERR_ADDIN_NOT_FOUND = 42,      // AddIn not found
  MERR_WRONG_INPUT = 43,          // wrong type of input
  MERR_NOT_SHEET_TYPE = 44,       // Not a sheet type
  MERR_NOT_DATE_TIME = 45,        // Not a date or time string
  MERR_BAD_SHAPE = 46,            // Bad Shape Error
  MERR_NOT_BITMAP = 47,           // file is not a bitmap
  MERR_LABEL_TRUNCATED = 48,      // label truncated
  MERR_RANGES_SAVED_AS_ONE = 49,  // a multiple range saved as a single range
  MERR_BEYOND_SHEET = 50,         // cell beyond the sheet's limits
  MERR_SAVE_BLOCKED = 51,         // save blocked by an add-in
  MERR_ENTRY_BLOCKED = 52,        // entry blocked by an add-in
  MERR_FOUND_AGAIN = 53,          // find found the replaced text again
  MERR_GOTO_HIDDEN = 54,          // cannot go to a hidden cell or range
  MERR_DDE_TARGET = 55,           // a DDE link needs a valid target cell
  MERR_TOO_MANY_WINDOWS = 56,     // no more windows
  MERR_REPLACE_NOT_FOUND = 57,    // replace in a cell without the text
  MERR_EXCEL5_UNSUPPORTED = 58,   // Excel 5 workbooks not supported
  MERR_NO_PRINTER_DRIVERS = 59,   // no printer drivers installed
  MERR_LAST_NUMBERED = MERR_NO_PRINTER_DRIVERS,  // the highest code of the formula and model block

  // File and system codes (system return codes map onto them).
  MERR_FILE_NOT_FOUND = 200,
  MERR_PATH_NOT_FOUND = 201,
  MERR_TOO_MANY_FILES = 202,
  MERR_ACCESS_DENIED = 203,
  MERR_INVALID_ACCESS = 204,
  MERR_NOT_DOS_DISK = 205,
  MERR_SHARING_VIOLATION = 206,
  MERR_SHARING_BUFFER = 207,
  MERR_CANNOT_MAKE = 208,
  MERR_INVALID_PARAMETER = 209,
  MERR_DEVICE_IN_USE = 210,
  MERR_DRIVE_LOCKED = 211,
  MERR_OPEN_FAILED = 212,
  MERR_DISK_FULL = 213,
  MERR_FILENAME_RANGE = 214,
  MERR_PIPE_BUSY = 215,
  MERR_INVALID_HANDLE = 216,
  MERR_WRITE_PROTECT = 217,
  MERR_WRITE_FAULT = 218,
  MERR_LOCK_VIOLATION = 219,
  MERR_BROKEN_PIPE = 220,
  MERR_MORE_DATA = 221,
  MERR_UNKNOWN_FILE_TYPE = 222,
  MERR_UNSUPPORTED_FORMAT = 223,
  MERR_BAD_PASSWORD = 224,
  MERR_PASSWORDS_DIFFER = 225,
  MERR_UNKNOWN_FILE_ERROR = 226,
  MERR_NO_FM3_FILE = 227,
  MERR_DDE_FILE_UNSAVED = 228,
  // Warning of a foreign-format read or write: formulas that could not be translated kept or
  // were written as their values.
  MERR_FORMULA_NOT_TRANSLATED = 229,
  // Warnings of a foreign-format read: the file ends inside a record or without its end
  // record (what came before was read); the sheet counts its dates from 1904.
  MERR_FILE_INCOMPLETE = 230,
  MERR_DATES_1904 = 231,
  // Warning of a foreign-format write: number formats past what the format holds were
  // saved as General.
  MERR_FORMATS_DROPPED = 232,

  // REXX error n is reported as MERR_REXX_BASE + n.
  MERR_REXX_BASE = 400
};
