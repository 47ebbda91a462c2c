// Excel BIFF3 and BIFF4 worksheets (the published Excel file format of those versions):
// layer 0 of a model read from and written to one worksheet stream.
//
// The reader takes cell values, cached formula results, formulas (ExcelFormula.h), cell
// formats (XF records with their FORMAT strings, ExcelFormat.h, and their FONT records:
// face, size, style, text colour), column widths, row heights, hidden rows and columns,
// page breaks, names of one cell or block as named ranges and a few sheet settings (the
// iteration count among them); a record continued in CONTINUE records is read whole.
// Every count, length and index comes from the file and is checked against its record and
// the sheet's limits.  The writer writes layer 0 with the same records; save type 4 gives
// BIFF3, 5 gives BIFF4.  Both run on the model thread inside the open or save request.
#pragma once

#include <cstdint>

#include "base/MAddress.h"

class MCell;
class MColor;
class MException;
class MModel;
class MStream;

// The save types of the two versions.
constexpr int theEXCEL_SAVE_BIFF3 = 4;
constexpr int theEXCEL_SAVE_BIFF4 = 5;

// Reads the worksheet in the stream (from position 0) into layer 0 of the model; `head`
// holds the first bytes of the file (the BOF record).  The model's save type becomes 4 or 5
// after the version read.  Errors and warnings go to `error`:
//   223 "Excel file is password-protected." (FILEPASS) and nothing after it is read;
//   warning 229 for formulas kept as their cached results, 230 for a file that ends inside a
//   record or without its EOF record, 231 for a sheet in the 1904 date system.
void readExcelFile(MModel* model, MStream* stream, MException* error, const unsigned char* head);

// A cell header's address: u16 row and u16 column read from the stream, on layer 0 with no
// absolute flags.
MAddress readExcelCellAddress(MStream* stream);

// Reads the u16 XF index of a cell header and gives the cell at the address (fetched or
// created) that format: the index when it lies below the model's format count, else 0.  The
// spill bytes are reset and the display text dropped.  Null when the address lies outside
// the sheet.  The caller holds the model's writer lock.
MCell* readExcelCellFormat(MModel* model, MStream* stream, const MAddress& at);

// Writes layer 0 of the model as a BIFF3 (save type 4) or BIFF4 (any other) worksheet.
// Warnings, one of each per file: 48 for texts cut to 255 characters, 49 for named ranges
// of more than one block, 50 for cells and names the format cannot hold, 229 for formulas
// written as their values, 232 for number formats past 256 and cells of formats past the
// XF records a cell may name (written in General, or in format 0's XF).
void writeExcelFile(MModel* model, MStream* stream, MException* error);

// The parts of the writer, in the order writeExcelFile calls them.
// The 16 style XF records, from format 0 and the 16-entry palette.
void writeExcelStyleXFs(MModel* model, MStream* stream, MException* error, const MColor* palette);
// One NAME record per named range (the first block of each), each written name appended to
// the list (grown by doubling; the caller frees the names and the list).
void writeExcelNames(MModel* model, MStream* stream, MException* error, char*** names, int* nameCount,
                     int* nameCapacity);
// The cell records of layer 0: BLANK, FORMULA (with STRING), LABEL, NUMBER, BOOLERR.
void writeExcelCells(MModel* model, MStream* stream, MException* error, char** names, int nameCount);
// One LABEL record of a text cell.
void writeExcelLabel(MModel* model, MStream* stream, MException* error, const MCell* cell);

// The Excel tokens of a cell's formula for the model's save type (BIFF3 for 4, else BIFF4),
// as a new MMalloc buffer of *outLength bytes; null with 0 when it cannot be written.
uint8_t* encodeExcelFormula(MModel* model, const MCell* cell, int* outLength, char** names, int nameCount);

// The count record and the FORMAT records of the number-format codes used by the model's
// formats; codeMap[c] receives each used code's record position (the others 0).  The
// number of codes written as General for want of a record position.
int writeExcelFormats(MModel* model, MStream* stream, MException* error, int* codeMap);
