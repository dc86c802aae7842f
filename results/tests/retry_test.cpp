// The retry list: every failed host once, in record order, as vorn -h reads a hosts file back;
// the addresses such a file cannot hold are left out and named.
#include "results/retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hosts.hpp"
#include "records.hpp"

namespace results {
namespace {

TEST(UnreadableInHostsFile, VornsOwnReaderJudges) {
  struct Case {
    std::string address;
    const char* why;  // nullptr: reads back as itself
  };
  // Position matters, not the character alone: white space or "#" inside an address reads back
  // intact, but at the front it does not. The no-break space is trimmed like a blank or a tab.
  const std::vector<Case> cases = {
      {"web1", nullptr},
      {"[::1]:2222", nullptr},
      {"in side", nullptr},
      {"a\rb", nullptr},
      {"tab\tinside", nullptr},
      {"g[1]", nullptr},
      {"web#1", nullptr},
      {"", "is empty"},
      {"web1\nevil.example.com", "holds a line feed"},
      {" lead", "begins or ends with white space"},
      {"trail\t", "begins or ends with white space"},
      {"nbsp\u00a0", "begins or ends with white space"},
      {"#comment", "begins with \"#\""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> why = unreadableInHostsFile(c.address);
    if (c.why == nullptr) {
      // The message is evaluated only when the check fails, which means that why holds a value to
      // read.
      EXPECT_FALSE(why) << c.address << ": " << *why;
      // Reads the address back as a finished line, in the form retryList writes it.
      EXPECT_EQ(common::SplitHostsString(c.address + "\n", "\n"),
                std::vector<std::string>{c.address});
    } else {
      EXPECT_EQ(why, c.why) << c.address;
    }
  }
}

TEST(RetryList, FailedHostsOnceInRecordOrder) {
  OutputTable outputs;
  // "bad:2222" fails in two runs but is listed once, and " lead" fails twice but gives one
  // message. The blank inside "web 1" does no harm.
  const std::vector<Record> records = makeRecords(
      {
          {"ok1", true, 0, ""},
          {"bad:2222", false, 1, ""},
          {"[::1]:22", false, -1, "x"},
          {"bad:2222", false, -4, "", 0, 1, 1},
          {" lead", false, 1, ""},
          {"timed", true, -4, "done\ntimed out."},  // succeeded: not retried
          {"web 1", false, -5, ""},
          {"#c", false, 1, ""},
          {" lead", false, 2, ""},
      },
      outputs);
  const RetryList list = retryList(records);
  EXPECT_EQ(list.text, "bad:2222\n[::1]:22\nweb 1\n");
  EXPECT_EQ(list.leftOut,
            (std::vector<std::string>{
                "left out \" lead\": vorn -h reads no address that begins or ends with white space",
                "left out \"#c\": vorn -h reads no address that begins with \"#\"",
            }));
  // Without failures the file text is empty, with no stray line feed.
  EXPECT_EQ(retryList({}).text, "");
}

}  // namespace
}  // namespace results
