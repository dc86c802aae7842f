#include "vorn/report.hpp"
// Placeholder until the report lands.
namespace vorn {
void wait(vorn&, ResultQueue&) {}
}  // namespace vorn
