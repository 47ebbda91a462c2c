// Inside of the spooler family, shared with the printer device contexts of platform/gpi.
#pragma once

#include <string>
#include <vector>

namespace vorn::spl {

struct Queue {
  std::string name;     // queue name (at most 9 characters)
  std::string comment;  // shown to the user
  std::string driver;   // printer driver name
  std::string device;   // device name of the driver
  std::string printer;  // print device name
  bool cups = false;
  std::string cupsDest;  // CUPS destination name
};

// Every queue: the PDF file queue first, then CUPS destinations (when CUPS is there).
std::vector<Queue> queues();
bool findQueue(const std::string& name, Queue* out);
// Where a document of the PDF file queue goes.
std::string pdfFilePath(const std::string& docName);
// Hands a finished file to a CUPS destination; returns the job id, 0 on failure.
int cupsSubmit(const std::string& dest, const std::string& file, const std::string& title);

}  // namespace vorn::spl
