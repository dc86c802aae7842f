#pragma once
// The timeline picture: one row per host in start order, from start to connection in a light
// shade and from connection to end in a dark one, coloured by outcome, with a time axis in
// seconds and a legend. Plain SVG with no scripts, fonts or images from elsewhere.
#include <string>
#include <vector>

#include "results/record.hpp"

namespace vornreport {

// The geometry, also written on the bars' group as data-* attributes so that a reader of the
// picture can find where a given moment and row are drawn.
struct TimelineLayout {
  double plotLeft;   // x of the earliest start
  double plotWidth;  // pixels from the earliest start to the latest end
  double rowsTop;    // y of the first row's top
  double rowHeight;  // pitch of the rows
  double barHeight;  // drawn height of a bar within its row
  double span;       // seconds from the earliest start to the latest end
};

std::string drawTimeline(const std::vector<results::Record>& records,
                         TimelineLayout* layout = nullptr);

}  // namespace vornreport
