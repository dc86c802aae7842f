#pragma once
// The JSON form of the report: strings escaped as vorn writes them, one object per record.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunked_bytes.hpp"
#include "core/result.hpp"
#include "render/result_text.hpp"

namespace vorn {

// Appends `s` as a JSON string literal: HTML-safe escapes, each invalid UTF-8 byte as U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// Called while a large text is being encoded, so that the caller can write `out` away and empty
// it before it grows with the text.
using SpillFn = std::function<void(std::string& out)>;

// The same for a text kept in pieces; a UTF-8 sequence cut by a piece boundary is judged whole,
// so the result equals that of the flat text. `spill`, when set, is called after each piece.
void appendJsonString(std::string& out, const ChunkedBytes& s, const SpillFn& spill = {});
void appendJsonString(std::string& out, const ResultText& s, const SpillFn& spill = {});

// The same for a text that is walked rather than kept: `walk` calls its argument with each piece
// in order, `size` bytes in all (a text read back from a file, say).
using PieceFn = std::function<void(std::string_view piece)>;
using PieceWalk = std::function<void(const PieceFn& each)>;
void appendJsonString(std::string& out, size_t size, const PieceWalk& walk,
                      const SpillFn& spill = {});

// Appends one record as a compact JSON object, its "result" the text `mode` makes of it.
void appendResultJson(std::string& out, const result& r, TextMode mode = {},
                      const SpillFn& spill = {});
// The same object with its "result" value appended by `appendResult`, for a front end that
// keeps the text elsewhere than in the record.
void appendResultJson(std::string& out, const result& r,
                      const std::function<void(std::string& out)>& appendResult);

// The compact JSON array of the records, without the trailing newline.
std::string encodeResults(const std::vector<result>& results, TextMode mode = {});

}  // namespace vorn
