// National settings read by the cell-text recognisers and the display formatters.
//
// The controller owns the system's locale conventions (it reads them from the user profile
// at start-up).  The formula engine only reads them, through the narrow record below, and
// never looks at the profile or the process locale itself.
//
// How the controller supplies them:
//   - it fills one MNationalSettings (texts are NUL-terminated and truncated to their
//     arrays; only the first character of the separators is used here),
//   - it calls setNationalSettings(&itsRecord) once the record is complete, and keeps the
//     record alive and unchanged until it installs another one or calls
//     setNationalSettings(nullptr) (for instance in its destructor);
//   - a record must not be changed while it is installed: to change settings, fill a new
//     record and install that one.
// Until a record is installed (and after nullptr) the built-in defaults below apply.
// Installing is safe while other threads format: readers see either the old or the new
// record, never a mix.
#pragma once

struct MNationalSettings {
    char decimalSeparator[8];   // "." : number display and entry
    char thousandsSeparator[8]; // "," : grouped number display
    char timeSeparator[8];      // ":" : time display
    char amString[16];          // "AM": 12-hour times before noon
    char pmString[16];          // "PM": 12-hour times from noon on
    int dateFormat;             // default date style (0-52) used for date style 49
    int timeFormat;             // default time style (0-5) used for time style 4
};

// The built-in defaults: ".", ",", ":", "AM", "PM", date style 29 (m-d-y, the style of
// month-day-year order with "-" as date separator), time style 1 (h:mm AM/PM).
const MNationalSettings& defaultNationalSettings();

// The settings in force.  The reference stays valid as long as the installed record lives.
const MNationalSettings& nationalSettings();

// Installs the controller's record (see above); nullptr returns to the defaults.
void setNationalSettings(const MNationalSettings* settings);

// First characters of the separators of a record ("." and ":" stand in for empty texts;
// the thousands character is 0 when its text is empty).  A caller that needs several
// settings takes nationalSettings() once and reads them all from that one record.
char decimalCharOf(const MNationalSettings& settings);
char thousandsCharOf(const MNationalSettings& settings);
char timeCharOf(const MNationalSettings& settings);

// The same of the settings in force.
char nationalDecimalChar();
char nationalThousandsChar();
char nationalTimeChar();
