// MMessage: a request queued to an active object (MBaseObject).
//
// Code 1 stops the object; code 0 marks a message cancelled in the queue (it does nothing);
// the workbook model's requests use 1000 to 1085.  The message owns its argument record and
// its copy of the poster's selection; the completion event and the payloads stay the
// poster's.  Field layout follows the request protocol; in this 64-bit build the pointer
// fields are 8 bytes wide, and nothing outside the process depends on the message's size.
#pragma once

#include <cstdint>

#include "base/MSelection.h"

class MRequestArgs;
class MCondition;

class MMessage {
 public:
  // All fields 0, the selection empty.
  MMessage();
  // Journaled forms (journaled flag 1; has-selection 1 exactly when selection is not null).
  MMessage(int intArg, const MSelection* selection, int code, MRequestArgs* args, void* firstPayload,
           void* secondPayload, MCondition* completion);
  MMessage(int intArg, const MSelection* selection, int code);
  MMessage(int intArg, const MSelection* selection, int code, MRequestArgs* args);
  // Forms without a selection (journaled flag 0).
  MMessage(int intArg, int code, MRequestArgs* args, void* firstPayload, void* secondPayload,
           MCondition* completion);
  MMessage(int intArg, int code, MCondition* completion);
  MMessage(int intArg, int code, void* firstPayload, MCondition* completion);
  MMessage(int intArg, int code, MRequestArgs* args);
  MMessage(int intArg, int code);
  // Deletes the argument record and frees the selection's storage.
  ~MMessage();

  MMessage(const MMessage&) = delete;
  MMessage& operator=(const MMessage&) = delete;

  int32_t code;
  int32_t journaled;
  MRequestArgs* args;       // owned; may be null
  void* secondPayload;      // model requests: the poster's result record
  void* firstPayload;       // model requests: the poster's MException
  MCondition* completion;   // posted when carried out; null when the poster does not wait
  int32_t hasSelection;
  MSelection selection;     // copy of the poster's selection, empty when none was given
  int32_t intArg;           // model requests: the handled word or the request's integer

 private:
  void setUp(int intArg, const MSelection* selection, int journaled, int code, MRequestArgs* args,
             void* firstPayload, void* secondPayload, MCondition* completion);
};
