// One self-contained SVG picture of the satellites a GPS run reported: a
// polar sky view and signal bars of the last report, and the signal of
// every satellite over time when the run gave enough reports. It needs no
// network, fonts or scripts, so any browser opens it.
#pragma once

#include <hardware/gps.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace corvane::gps_output {

class SkyPicture {
  public:
    // Fewer reports than this give no chart over time, only a note.
    static constexpr size_t kMinReportsForHistory = 5;

    // Keeps what the picture needs of one satellite report. `t_seconds` is
    // its time on any clock; an earlier time than the last is taken as the
    // last (a capture that loops, say).
    void add(double t_seconds, const GpsSvStatus& report);

    size_t reports() const { return times_.size(); }

    // What the times given to add() count, for the chart's time axis
    // (default: "time since the first satellite report, s").
    void set_time_label(const std::string& label) { time_label_ = label; }

    // The whole document; `title` says what ran (the capture replayed, say).
    std::string document(const std::string& title) const;

    // One line for a person: what went to `path`.
    std::string summary(const std::string& path) const;

  private:
    struct Sample {
        int prn;
        float snr;
    };
    std::vector<double> times_;
    std::vector<size_t> first_sample_;  // per report, into samples_
    std::vector<Sample> samples_;
    GpsSvStatus last_{};
    std::string time_label_ = "time since the first satellite report, s";

    std::string history(double x0, double y0, double width, double* bottom) const;
};

// Where markers of radius `r` go so that none overlaps another: each starts
// at its satellite's place and is pushed apart from its neighbours, staying
// within `limit` of (cx, cy). Exposed for its test.
struct Spot {
    double x, y;
};
std::vector<Spot> spread_markers(const std::vector<Spot>& places, double r, double cx, double cy,
                                 double limit);

}  // namespace corvane::gps_output
