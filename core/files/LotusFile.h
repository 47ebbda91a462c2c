// Lotus worksheet files: WKS and WK1 (read) and WK1 (write), WK3 with its FM3 formatting
// companion, the multi-sheet variant of BOF version 0x1001 (read only) and WK4 (a WK3
// worksheet part, the FM3 records and a trailer in one file).  The readers are installed for
// the sniffer's Lotus formats and the writers for save types 1 (WK1), 2 (WK3) and 3 (WK4)
// when the library loads.
//
// Formulas that cannot be translated keep their values (reading) or are written as values
// (writing); each file gets one warning MERR_FORMULA_NOT_TRANSLATED with their count and
// first cell.  Writers report cells they leave out or change (other layers, beyond the
// format's limits, error values a format cannot hold, arrays) as warning MERR_BEYOND_SHEET
// and shortened labels as MERR_LABEL_TRUNCATED, once each with a count.
#pragma once

class MException;
class MModel;
class MStream;

namespace lotus {

void readWK1File(MModel* model, MStream* stream, MException* error);
void writeWK1File(MModel* model, MStream* stream, MException* error);

// wk4Mode: the worksheet part of a WK4 file; no FM3 companion is looked for and the stream
// is left behind the worksheet's EOF record.
void readWK3File(MModel* model, MStream* stream, MException* error, int wk4Mode);
// The WK3 file into the stream, then the FM3 companion beside the model's file.
void writeWK3File(MModel* model, MStream* stream, MException* error);

// The FM3 records: written into a stream of their own (the companion) or behind a WK4
// worksheet part; read from the stream's position on.
void writeFM3Records(MModel* model, MStream* stream);
void readWK4Formats(MModel* model, MStream* stream, MException* error);

void writeWK4File(MModel* model, MStream* stream, MException* error);
void writeWK4Trailer(MModel* model, int worksheetLength, int formatLength, MStream* stream);

void readLotus1001File(MModel* model, MStream* stream, MException* error);

// The companion's name: the extension of the file name's last component replaced by "FM3"
// in the extension's case ("fm3" for a lower-case one), or ".FM3" appended when there is
// none.  Empty for an empty name.
void fm3Name(const char* fileName, char* out, int size);

// Texts of the warnings and errors.
constexpr char theLOTUS_PASSWORD_TEXT[] = "Lotus file is password-protected.";
constexpr char theWK3_NAME_TEXT[] = "WK3 files have a 15-character limitation on range names.";
constexpr char theWK3_RANGES_TEXT[] = "Only the first range in a discontinuous range was saved.";
constexpr char theWK3_CELL_TEXT[] = "Vorn sheet contained a cell which Lotus .WK3 format could not handle.";

}  // namespace lotus
