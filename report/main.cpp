// vorn-report: summarise and fold vorn's JSON reports.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "report/app.hpp"

int main(int argc, char** argv) {
  try {
    return vornreport::runReport(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO,
                                 STDOUT_FILENO, STDERR_FILENO);
  } catch (const std::exception& e) {  // out of memory, in practice
    std::fprintf(stderr, "vorn-report: %s\n", e.what());
    return vornreport::kUnusable;
  }
}
