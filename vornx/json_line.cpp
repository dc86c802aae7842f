#include "vornx/json_line.hpp"

#include "render/report_json.hpp"

namespace vornx {

void appendJsonLine(std::string& out, const vorn::result& r) {
  vorn::appendResultJson(out, r, vorn::TextMode{false, true});
  // vorn's object ends with its last field; the streams follow as two more.
  out.pop_back();
  out += ",\"stdout\":";
  vorn::appendJsonString(out, r.Result.bytes(vorn::Stream::standardOutput));
  out += ",\"stderr\":";
  vorn::appendJsonString(out, r.Result.bytes(vorn::Stream::standardError));
  out += "}\n";
}

}  // namespace vornx
