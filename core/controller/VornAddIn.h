/* The interface between the core library and add-in libraries.
 *
 * An add-in is a shared library listed in the user profile (application "Vorn2", keys
 * "AddIn 1" to "AddIn 100", each a module name or path).  The program loads it at start-up
 * and calls its exported AddInInit with the library's module handle; there the add-in
 * registers what it offers through the service entry performAddInFunction.  Before the
 * library is unloaded its AddInFree (optional) is called, and every hook and function the
 * library registered is removed first, so nothing of it is called afterwards.
 *
 * This header is all an add-in author needs; it is plain C and C++.
 *
 * 64-bit calling convention of the service entry: every argument after the service code
 * is one pointer-sized word (intptr_t).  Pass integers and pointers through VORN_ARG so that
 * the whole word is defined; the result is an intptr_t that holds a pointer where the
 * service returns one.  Texts returned as new copies belong to the add-in, which frees them
 * with the core library's MFree.  Rows, columns and layers are 0-based.
 */
#ifndef VORN_ADDIN_H
#define VORN_ADDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_ARG(x) ((intptr_t)(x))

/* Kinds of an MAddInValue. */
#define VORN_ADDIN_ERROR 0
#define VORN_ADDIN_TEXT 1
#define VORN_ADDIN_NUMBER 2
#define VORN_ADDIN_ARRAY 3

/* The value record exchanged with the program (services 12, 13, 29, 30, 39, 40).  Clear it
 * with service 39 before its first use.  Kind 0 error (code, 0 for none), 1 text (an MMalloc
 * block owned by the record), 2 number, 3 array: rows x columns element records of kind 0,
 * 1 or 2, stored column by column (element (r, c) is elements[c * rows + r]); the block and
 * the elements' texts belong to the record.  Row, column and layer name the cell of services
 * 12 and 13.  C++ add-ins get the program's own declaration of the same record. */
#ifdef __cplusplus
}
#include "formula/MAddInValue.h"
extern "C" {
#else
typedef struct MAddInValue {
  int32_t row;        /* low 24 bits */
  uint16_t column;
  uint16_t layer;     /* low 12 bits */
  int32_t kind;       /* VORN_ADDIN_* */
  double number;      /* kind 2 */
  char* text;         /* kind 1 */
  int32_t code;       /* kind 0 */
  uint16_t rows;      /* kind 3 */
  uint16_t columns;   /* kind 3 */
  struct MAddInValue* elements; /* kind 3 */
} MAddInValue;
#endif

/* Hook kinds and the services that register them (arguments: owner, entry). */
#define VORN_HOOK_MENU 0        /* service 2:  int hook(int command, int query); results ORed */
#define VORN_HOOK_MESSAGE 1     /* service 36: int hook(uint32_t hwnd, int msg, intptr_t mp1, intptr_t mp2); ORed */
#define VORN_HOOK_DBLCLICK 2    /* service 31: int hook(void* model, int layer, int row, int column); ignored */
#define VORN_HOOK_SAVE 3        /* service 32: int hook(void* model); nonzero vetoes the save */
#define VORN_HOOK_OPENED 4      /* service 33: int hook(void* model); ignored */
#define VORN_HOOK_CLOSE 5       /* service 34: int hook(void* model); nonzero keeps it open */
#define VORN_HOOK_ENTRY 6       /* service 35: int hook(void* model, int layer, int row, int column,
                                                       const char* text); nonzero blocks */
#define VORN_HOOK_KINDS 7

typedef int (*VornMenuHook)(int command, int query);
typedef int (*VornMessageHook)(uint32_t hwnd, int message, intptr_t mp1, intptr_t mp2);
typedef int (*VornCellHook)(void* model, int layer, int row, int column);
typedef int (*VornModelHook)(void* model);
typedef int (*VornEntryHook)(void* model, int layer, int row, int column, const char* text);

/* A function add-in (service 28): called with the number of arguments, the evaluation stack
 * and the workbook.  It takes each argument with service 29 and leaves exactly one result
 * with service 30. */
typedef void (*VornAddInFunction)(int count, void* stack, void* model);

/* Exported by the add-in library: "AddInInit" (required) and "AddInFree" (optional). */
typedef void (*VornAddInInit)(uint32_t module);
typedef void (*VornAddInFree)(uint32_t module);

/* The service entry of the core library.  Codes outside 0 to 46 return 0. */
intptr_t performAddInFunction(int service, ...);

/* The version of this interface (service 46). */
#define VORN_ADDIN_VERSION 200

/* The core library's memory: texts and blocks handed to the program in records (a result
 * text, an array) are MMalloc blocks; texts the program hands out are freed with MFree. */
void* MMalloc(int size);
int MFree(void* p);

#ifdef __cplusplus
}
#endif

#endif
