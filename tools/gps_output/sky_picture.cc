/*
 * Turns satellite reports into one SVG document of fixed width. SkyPicture::add keeps each
 * report's time and its PRN and signal pairs in flat vectors, plus a copy of the last report.
 * document() then stacks the parts top to bottom: the title and counts, then the polar sky view
 * and the signal bars of that last report side by side, then a legend, a note on shared mask bits
 * when needed, and the history grid built from the stored samples. Each part reports its bottom
 * edge, which sets where the next part starts and the final height. Helpers in the unnamed
 * namespace format the SVG elements and escape text through xml_text, and spread_markers nudges
 * overlapping sky markers apart before they are drawn.
 */
#include "sky_picture.h"

#include <math.h>

#include <algorithm>
#include <map>
#include <set>

#include "sv_mask.h"
#include "xml_text.h"

namespace corvane::gps_output {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Every picture is this many units wide; the height follows from the content.
constexpr double kWidth = 960;
constexpr double kMarginX = 20;
// Above this, a bar or a colour is simply the strongest colour.
constexpr double kSnrScale = 60;

// One satellite of the last report, with its used flag already taken from the fix mask.
struct Sat {
    int prn;
    double snr, elevation, azimuth;
    bool used;
};

// The last report's satellites by PRN; a PRN listed twice counts once (its
// later entry), and entries without a PRN are counted in *nameless.
std::vector<Sat> satellites_of(const GpsSvStatus& s, int* nameless) {
    // An ordered map, so the result comes out sorted by PRN and a repeated PRN simply overwrites
    // its earlier entry.
    std::map<int, Sat> by_prn;
    *nameless = 0;
    // num_svs is clamped so that a negative or oversized count never reads outside sv_list.
    int n = std::clamp(s.num_svs, 0, GPS_MAX_SVS);
    for (int i = 0; i < n; ++i) {
        const GpsSvInfo& sv = s.sv_list[i];
        if (sv.prn < 1) {
            ++*nameless;
            continue;
        }
        by_prn[sv.prn] =
            Sat{sv.prn, sv.snr, sv.elevation, sv.azimuth, sv_in_mask(s.used_in_fix_mask, sv.prn)};
    }
    std::vector<Sat> out;
    for (auto& [prn, sat] : by_prn) out.push_back(sat);
    return out;
}

// Only a finite elevation in 0..90 and a finite azimuth in 0..360 gets a place on the sky view;
// anything else, NaN included, goes to the list below it.
bool in_sky(const Sat& s) {
    return isfinite(s.elevation) && isfinite(s.azimuth) && s.elevation >= 0 && s.elevation <= 90 &&
           s.azimuth >= 0 && s.azimuth <= 360;
}

// NaN, zero and negative values all count as no signal and are drawn grey.
bool has_signal(double snr) {
    return isfinite(snr) && snr > 0;
}

// A perceptually even ramp from dark violet (weak) to yellow (strong).
struct Rgb {
    double r, g, b;
};
Rgb snr_rgb(double snr) {
    static const Rgb kStops[] = {
        {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    // snr is mapped to t in 0..4 over the four segments between the five stops; for example 15
    // gives t = 1, i = 1, f = 0, exactly the second stop, and 45 gives t = 3, the fourth.
    double t = std::clamp(snr / kSnrScale, 0.0, 1.0) * 4;
    // Capping i at 3 keeps i + 1 inside the table once snr reaches kSnrScale: 60 or more gives t =
    // 4, i = 3, f = 1, the last stop.
    int i = std::min(3, static_cast<int>(t));
    double f = t - i;
    const Rgb &a = kStops[i], &b = kStops[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::string colour(double snr) {
    if (!has_signal(snr)) return "#c8c8c8";
    Rgb c = snr_rgb(snr);
    return format("#%02x%02x%02x", static_cast<int>(lround(c.r)), static_cast<int>(lround(c.g)),
                  static_cast<int>(lround(c.b)));
}

// Black or white, whichever reads better on colour(snr).
const char* ink_on(double snr) {
    if (!has_signal(snr)) return "#000000";
    Rgb c = snr_rgb(snr);
    // Weighted luminance of the fill, scaled to 0..1; below 0.55 the fill counts as dark and gets
    // white text.
    return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255 < 0.55 ? "#ffffff" : "#000000";
}

// The caption passes through xml_text, so titles and labels may hold <, & or quotes; `extra` is
// pasted in as it stands and must already be valid attribute text.
std::string text(double x, double y, const std::string& s, double size,
                 const char* anchor = "start", const char* extra = "") {
    return format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" text-anchor=\"%s\"%s>", x, y,
                  size, anchor, extra) +
           xml_text(s) + "</text>\n";
}

std::string heading(double x, double y, const std::string& s) {
    return text(x, y, s, 15, "start", " font-weight=\"bold\"");
}

std::string line(double x1, double y1, double x2, double y2, const char* stroke, double width) {
    return format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-width=\"%.1f\"/>\n",
        x1, y1, x2, y2, stroke, width);
}

std::string describe(const Sat& s) {
    std::string d = format("PRN %d: ", s.prn);
    d += in_sky(s) ? format("elevation %.0f°, azimuth %.0f°", s.elevation, s.azimuth)
                   : std::string("no elevation or azimuth");
    d += has_signal(s.snr) ? format(", C/N0 %.0f dB-Hz", s.snr) : std::string(", no signal");
    return d + (s.used ? ", used in the fix" : ", not used in the fix");
}

// One satellite's marker, the only element that carries its id.
std::string marker(const Sat& s, double x, double y, double r) {
    // satellites_of keeps each PRN once and each satellite gets one marker, either on the sky or
    // in the list below it, so the prn-N ids stay unique in the document.
    std::string g = format("<g id=\"prn-%d\" class=\"sat %s\">", s.prn, s.used ? "used" : "unused");
    g += "<title>" + xml_text(describe(s)) + "</title>";
    // Used satellites get a filled circle in their signal colour; unused ones get a white circle
    // with a thick coloured ring, one unit smaller so the 3-wide stroke keeps about the same outer
    // size.
    if (s.used)
        g += format(
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" stroke=\"#202020\" "
            "stroke-width=\"1.5\"/>",
            x, y, r, colour(s.snr).c_str());
    else
        g += format(
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"#ffffff\" stroke=\"%s\" "
            "stroke-width=\"3\"/>",
            x, y, r - 1, colour(s.snr).c_str());
    // Three-digit PRNs get a smaller font to fit the circle; adding 0.36 of the font size to y
    // moves the baseline so the digits sit roughly centred.
    double size = s.prn >= 100 ? 8.5 : 10;
    g += format(
        "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" text-anchor=\"middle\" "
        "fill=\"%s\" font-weight=\"bold\">%d</text>",
        x, y + size * 0.36, size, s.used ? ink_on(s.snr) : "#000000", s.prn);
    return g + "</g>\n";
}

// The polar sky view: zenith in the middle, the horizon on the rim, north up.
std::string sky_view(const std::vector<Sat>& sats, double x0, double y0, double* bottom) {
    // Rim radius 200, centre 225 right of and 250 below the section's top left corner, marker
    // radius 11.
    const double R = 200, cx = x0 + 225, cy = y0 + 250, r = 11;
    std::string g = heading(x0, y0 + 15, "Sky view of the last report");
    g +=
        format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"#f4f6f8\" stroke=\"#808080\"/>\n",
               cx, cy, R);
    // Dashed rings at 30 and 60 degrees of elevation lie at R*(90-e)/90 from the centre, 133.3 and
    // 66.7 units.
    for (int e : {30, 60})
        g += format(
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"#b0b0b0\" "
            "stroke-dasharray=\"4 3\"/>\n",
            cx, cy, R * (90 - e) / 90);
    // Spokes every 30 degrees; x grows with sin and y shrinks with cos, so 0 points up (north) and
    // 90 to the right (east).
    for (int a = 0; a < 360; a += 30) {
        double s = sin(a * kPi / 180), c = cos(a * kPi / 180);
        g += line(cx, cy, cx + R * s, cy - R * c, "#d4d4d4", 1);
        // Only the four cardinal directions get a letter in bold; the other spokes show their
        // degrees in grey.
        static const std::map<int, const char*> kCompass = {
            {0, "N"}, {90, "E"}, {180, "S"}, {270, "W"}};
        auto named = kCompass.find(a);
        std::string label = named != kCompass.end() ? named->second : format("%d°", a);
        g +=
            text(cx + (R + 16) * s, cy - (R + 16) * c + 4, label, named != kCompass.end() ? 13 : 10,
                 "middle", named != kCompass.end() ? " font-weight=\"bold\"" : " fill=\"#606060\"");
    }
    // Elevation labels inside the rings, between north and 30°, clear of the
    // azimuth labels outside the rim.
    for (int e : {0, 30, 60, 90}) {
        double rr = R * (90 - e) / 90;
        g += text(cx + rr * 0.2588 + 3, cy - rr * 0.9659 + 12, format("%d°", e), 10, "start",
                  " fill=\"#606060\"");
    }

    std::vector<Spot> places;
    std::vector<const Sat*> placed, unplaced;
    for (const Sat& s : sats) {
        if (!in_sky(s)) {
            unplaced.push_back(&s);
            continue;
        }
        // Elevation 90 maps to the centre and 0 to the rim; for example elevation 45 at azimuth 90
        // lands 100 units right of the centre.
        double rr = R * (90 - s.elevation) / 90, a = s.azimuth * kPi / 180;
        places.push_back({cx + rr * sin(a), cy - rr * cos(a)});
        placed.push_back(&s);
    }
    // spread_markers returns spots in the order of places, which is also the order of placed, so
    // index i ties a spot to its satellite; the limit R + 6 lets markers stray a little past the
    // rim.
    std::vector<Spot> spots = spread_markers(places, r, cx, cy, R + 6);
    for (size_t i = 0; i < spots.size(); ++i) {
        // A marker moved aside points at where the satellite really is.
        if (hypot(spots[i].x - places[i].x, spots[i].y - places[i].y) > 3) {
            g += line(places[i].x, places[i].y, spots[i].x, spots[i].y, "#505050", 1);
            g += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"#505050\"/>\n", places[i].x,
                        places[i].y);
        }
    }
    // Markers are drawn after every leader line so no line covers a marker.
    for (size_t i = 0; i < spots.size(); ++i) g += marker(*placed[i], spots[i].x, spots[i].y, r);

    double y = cy + R + 40;
    g += text(x0, y, "Rings: elevation, degrees above the horizon (90° at the centre).", 11);
    g += text(x0, y + 15, "Around: azimuth, degrees clockwise from true north.", 11);
    y += 22;
    if (!unplaced.empty()) {
        g += text(x0, y + 18, "Reported without elevation or azimuth:", 11);
        y += 26;
        for (size_t i = 0; i < unplaced.size(); ++i) {
            // Satellites without a usable place are laid out in rows of 16, markers 28 units apart
            // (2r + 6), each new row 28 units lower.
            if (i > 0 && i % 16 == 0) y += 2 * r + 6;
            g += marker(*unplaced[i], x0 + r + 2 + (i % 16) * (2 * r + 6), y + r + 2, r);
        }
        y += 2 * r + 4;
    }
    *bottom = y;
    return g;
}

// One bar per satellite of the last report, strongest first in neither
// order: sorted by PRN, so a satellite is found where it was last time.
std::string signal_bars(const std::vector<Sat>& sats, double x0, double y0, double width,
                        double* bottom) {
    std::string g = heading(x0, y0 + 15, "Signal of the last report");
    // Bars run from bx0, right of a 40-wide PRN column, to bx1, which leaves room for the value
    // printed after the longest bar.
    const double top = y0 + 44, label_w = 40, bx0 = x0 + label_w + 8, bx1 = x0 + width - 34;
    if (sats.empty()) {
        g += text(x0, top + 10, "No satellite in the last report.", 12);
        *bottom = top + 20;
        return g;
    }
    // Row height shrinks with the count but stays within 12..22: 10 satellites give 42, clamped to
    // 22; 30 give 14; 40 give 10.5, raised to 12, so the chart then grows taller than 420.
    double rh = std::clamp(420.0 / static_cast<double>(sats.size()), 12.0, 22.0);
    double fs = std::min(11.0, rh - 2), bh = rh * 0.7;
    // The axis reaches at least kSnrScale and is raised to the next multiple of ten above the
    // strongest signal: a best of 63 dB-Hz gives 70.
    double scale = kSnrScale;
    for (const Sat& s : sats)
        if (has_signal(s.snr)) scale = std::max(scale, ceil(s.snr / 10) * 10);
    double plot_bottom = top + rh * static_cast<double>(sats.size());
    // One grid line per 10 dB-Hz, each labelled below the plot; the zero line is darker as the
    // bars' baseline.
    for (int v = 0; v <= scale; v += 10) {
        double x = bx0 + (bx1 - bx0) * v / scale;
        g += line(x, top - 4, x, plot_bottom + 4, v ? "#e2e2e2" : "#808080", 1);
        g += text(x, plot_bottom + 17, format("%d", v), 10, "middle");
    }
    g += text(x0 + label_w, top - 8, "PRN", 11, "end", " font-weight=\"bold\"");
    g += text((bx0 + bx1) / 2, plot_bottom + 33, "C/N0 (signal to noise density), dB-Hz", 11,
              "middle");
    for (size_t i = 0; i < sats.size(); ++i) {
        const Sat& s = sats[i];
        double y = top + rh * static_cast<double>(i), mid = y + rh / 2;
        g += text(x0 + label_w, mid + fs * 0.36, format("%d", s.prn), fs, "end");
        if (!has_signal(s.snr)) {
            g += text(bx0 + 4, mid + fs * 0.36, "no signal", fs, "start", " fill=\"#808080\"");
            continue;
        }
        // Bar length is snr as a share of the axis; scale already covers every signal, so the min
        // only guards the bar from running past bx1.
        double w = (bx1 - bx0) * std::min(s.snr, scale) / scale;
        g += format("<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ",
                    bx0, mid - bh / 2, w, bh);
        g += s.used ? format("fill=\"%s\" stroke=\"#202020\"/>\n", colour(s.snr).c_str())
                    : format("fill=\"#ffffff\" stroke=\"%s\" stroke-width=\"2\"/>\n",
                             colour(s.snr).c_str());
        g += text(bx0 + w + 4, mid + fs * 0.36, format("%.0f", s.snr), fs);
    }
    *bottom = plot_bottom + 40;
    return g;
}

// What fill, hollow and colour mean.
std::string legend(double x0, double y0) {
    std::string g;
    // Two made-up satellites at 45 dB-Hz serve only as the two sample circles; their PRN and place
    // are never drawn.
    Sat used{1, 45, 0, 0, true}, unused{2, 45, 0, 0, false};
    auto sample = [&](const Sat& s, double x) {
        return s.used ? format(
                            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"8\" fill=\"%s\" "
                            "stroke=\"#202020\" stroke-width=\"1.5\"/>\n",
                            x, y0, colour(s.snr).c_str())
                      : format(
                            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"7\" fill=\"#ffffff\" "
                            "stroke=\"%s\" stroke-width=\"3\"/>\n",
                            x, y0, colour(s.snr).c_str());
    };
    g += sample(used, x0 + 8) + text(x0 + 22, y0 + 4, "filled: used in the fix", 11);
    g += sample(unused, x0 + 178) + text(x0 + 192, y0 + 4, "hollow: in view, not used", 11);
    double gx = x0 + 520, gw = 240;
    g += "<defs><linearGradient id=\"snr-scale\" x1=\"0\" x2=\"1\" y1=\"0\" y2=\"0\">";
    // Five gradient stops at 0, 15, 30, 45 and 60 dB-Hz; 0 is raised to 1 so the gradient starts
    // at the weakest colour rather than the grey that colour() gives for no signal.
    for (int v = 0; v <= 60; v += 15)
        g += format("<stop offset=\"%.2f\" stop-color=\"%s\"/>", v / 60.0,
                    colour(std::max(v, 1)).c_str());
    g += "</linearGradient></defs>\n";
    g += text(gx - 6, y0 + 4, "colour: C/N0, dB-Hz", 11, "end");
    g += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"10\" fill=\"url(#snr-scale)\" "
        "stroke=\"#808080\"/>\n",
        gx, y0 - 9, gw);
    for (int v = 0; v <= 60; v += 10)
        g += text(gx + gw * v / 60, y0 + 14, format("%d", v), 9, "middle");
    // A separate swatch, colour(0), shows the grey used for no signal.
    g += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"10\" fill=\"%s\" "
        "stroke=\"#808080\"/>\n",
        gx + gw + 14, y0 - 9, colour(0).c_str());
    g += text(gx + gw + 32, y0 + 0, "no signal", 11);
    return g;
}

// A round step for about `want` ticks over `span`.
double tick_step(double span, int want) {
    static const double kSteps[] = {0.1, 0.2, 0.5, 1,   2,   5,    10,   15,   20,    30,
                                    60,  120, 300, 600, 900, 1800, 3600, 7200, 14400, 21600};
    // Returns the first step giving at most `want` ticks: a span of 100 with want 8 passes over 10
    // (10 ticks) and stops at 15 (6.7 ticks).
    for (double s : kSteps)
        if (span / s <= want) return s;
    // Spans beyond 8 × 21600 fall back to whole hours: 200000 s gives ceil(6.94) = 7 hours, a step
    // of 25200.
    return ceil(span / want / 3600) * 3600;
}

}  // namespace

std::vector<Spot> spread_markers(const std::vector<Spot>& places, double r, double cx, double cy,
                                 double limit) {
    // Works on a copy of places, so the result always has the same size and order as its input.
    std::vector<Spot> s = places;
    // Centres are kept at least two radii plus 1.5 apart; with r = 11 that is 23.5.
    const double gap = 2 * r + 1.5;
    // At most 2000 rounds; the loop stops earlier after a round in which no pair was closer than
    // gap.
    for (int round = 0; round < 2000; ++round) {
        bool moved = false;
        for (size_t i = 0; i < s.size(); ++i) {
            for (size_t j = i + 1; j < s.size(); ++j) {
                double dx = s[j].x - s[i].x, dy = s[j].y - s[i].y, d = hypot(dx, dy);
                if (d >= gap) continue;
                if (d < 1e-6) {
                    // Same spot: part them along a direction of their own.
                    double a = static_cast<double>(i * 7 + j * 13) * 2.399963;
                    dx = cos(a);
                    dy = sin(a);
                } else {
                    dx /= d;
                    dy /= d;
                }
                // Each of the pair moves half the overlap plus 0.05, so they end just past gap: at
                // d = 20, push is 1.8 each and the new distance 23.6.
                double push = (gap - d) / 2 + 0.05;
                s[i].x -= dx * push;
                s[i].y -= dy * push;
                s[j].x += dx * push;
                s[j].y += dy * push;
                moved = true;
            }
        }
        // Spots pushed beyond `limit` are pulled back onto that circle along their ray from the
        // centre; this can create a new overlap, which the next round deals with.
        for (Spot& p : s) {
            double d = hypot(p.x - cx, p.y - cy);
            if (d > limit) {
                p.x = cx + (p.x - cx) * limit / d;
                p.y = cy + (p.y - cy) * limit / d;
            }
        }
        if (!moved) break;
    }
    return s;
}

void SkyPicture::add(double t_seconds, const GpsSvStatus& report) {
    // Times are kept non-decreasing: a non-finite time repeats the last one (0 for the first
    // report) and an earlier time is raised to the last, so history's span is never negative.
    if (!isfinite(t_seconds)) t_seconds = times_.empty() ? 0 : times_.back();
    if (!times_.empty() && t_seconds < times_.back()) t_seconds = times_.back();
    times_.push_back(t_seconds);
    // first_sample_[i] is where report i's samples start in samples_; the next report's entry, or
    // samples_.size() for the last report, ends them.
    first_sample_.push_back(samples_.size());
    int n = std::clamp(report.num_svs, 0, GPS_MAX_SVS);
    // Entries without a PRN are not kept, so they never get a history row.
    for (int i = 0; i < n; ++i)
        if (report.sv_list[i].prn >= 1)
            samples_.push_back({report.sv_list[i].prn, report.sv_list[i].snr});
    // The whole last report is kept for the sky view and bars; earlier reports survive only as
    // samples.
    last_ = report;
}

std::string SkyPicture::document(const std::string& title) const {
    int nameless = 0;
    std::vector<Sat> sats = satellites_of(last_, &nameless);
    int used = 0;
    for (const Sat& s : sats) used += s.used;
    bool shared_bits = false;
    // sv_in_mask gives a PRN above 32 the mask bit of a lower PRN, which the note further down
    // tells the reader.
    for (const Sat& s : sats) shared_bits |= s.prn > 32;

    std::string body = text(kMarginX, 30, title, 18, "start", " font-weight=\"bold\"");
    std::string sub =
        times_.empty()
            ? std::string("No satellite report was delivered.")
            : format("Last satellite report (of %zu): %zu satellites in view, %d used in the fix.",
                     times_.size(), sats.size(), used);
    if (nameless) sub += format(" %d without a PRN not shown.", nameless);
    body += text(kMarginX, 50, sub, 12);
    double sky_bottom = 0, bars_bottom = 0;
    // Sky view on the left and bars 490 units to its right, both starting at y 64; the lower of
    // their two bottoms sets where the legend goes.
    body += sky_view(sats, kMarginX, 64, &sky_bottom);
    body += signal_bars(sats, kMarginX + 490, 64, kWidth - 2 * kMarginX - 490, &bars_bottom);
    double y = std::max(sky_bottom, bars_bottom) + 18;
    body += legend(kMarginX, y);
    y += 24;
    if (shared_bits) {
        body += text(kMarginX, y + 6,
                     "PRNs above 32 share the used-in-fix bit of PRN modulo 32 in the module's "
                     "mask, so their mark may stand for another satellite.",
                     11, "start", " fill=\"#606060\"");
        y += 18;
    }
    double end = y;
    // history writes its bottom into end, which fixes the document's height.
    body += history(kMarginX, y + 10, kWidth - 2 * kMarginX, &end);

    double height = ceil(end + 16);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Verdana, Arial, "
        "sans-serif\">\n",
        kWidth, height, kWidth, height);
    svg += "<title>" + xml_text(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    return svg + body + "</svg>\n";
}

// Rows: every PRN of the run; columns: stretches of time; colour: the mean
// signal of the satellite over that stretch.
std::string SkyPicture::history(double x0, double y0, double width, double* bottom) const {
    // These references only give the members shorter names.
    const std::vector<double>& times = times_;
    const std::vector<size_t>& first_sample = first_sample_;
    const std::vector<Sample>& samples = samples_;
    std::string g = heading(x0, y0 + 15, "Signal over time");
    if (times.size() < SkyPicture::kMinReportsForHistory) {
        g += text(x0, y0 + 36,
                  format("Drawn for runs with at least %zu satellite reports; this run had %zu.",
                         SkyPicture::kMinReportsForHistory, times.size()),
                  12);
        *bottom = y0 + 44;
        return g;
    }
    std::set<int> prn_set;
    for (const auto& s : samples) prn_set.insert(s.prn);
    if (prn_set.empty()) {
        g += text(x0, y0 + 36, "No satellite was reported during the run.", 12);
        *bottom = y0 + 44;
        return g;
    }
    // Rows are the PRNs seen in any report, in ascending order; row_of maps a PRN to its row.
    std::vector<int> prns(prn_set.begin(), prn_set.end());
    std::map<int, size_t> row_of;
    for (size_t i = 0; i < prns.size(); ++i) row_of[prns[i]] = i;

    const double rows = static_cast<double>(prns.size());
    // Row height is 14 for up to 32 PRNs, 11 for up to 64 and 9 beyond, with the label font 3
    // units smaller.
    const double rh = prns.size() <= 32 ? 14 : prns.size() <= 64 ? 11 : 9, fs = rh - 3;
    const double label_w = 40, px0 = x0 + label_w + 8, px1 = x0 + width - 8, top = y0 + 40;
    double t0 = times.front(), span = times.back() - times.front();
    // When every report carries the same time, columns follow the report index instead: span
    // becomes count − 1, for example 4 for five reports.
    bool by_index = !(span > 0);
    if (by_index) span = static_cast<double>(times.size() - 1);
    // At most one column per report and at least 3 units per column: with the default width the
    // plot is 864 wide, so 288 columns at most, and 100 reports give 100 columns.
    size_t cols = std::min(times.size(), static_cast<size_t>((px1 - px0) / 3));
    std::vector<double> sum(prns.size() * cols, 0);
    std::vector<int> count(prns.size() * cols, 0);
    std::vector<bool> seen(prns.size() * cols, false);
    for (size_t i = 0; i < times.size(); ++i) {
        double t = by_index ? static_cast<double>(i) : times[i] - t0;
        // A report's column is its share of the span times cols; the last report gives exactly
        // cols and is clamped into the last column.
        size_t col = std::min(cols - 1, static_cast<size_t>(t / span * static_cast<double>(cols)));
        size_t end = i + 1 < times.size() ? first_sample[i + 1] : samples.size();
        for (size_t k = first_sample[i]; k < end; ++k) {
            // row_of holds every PRN found in samples, so each lookup finds its row.
            size_t cell = row_of[samples[k].prn] * cols + col;
            // seen marks a reported satellite even without signal, which turns its cell grey
            // instead of leaving it white.
            seen[cell] = true;
            if (has_signal(samples[k].snr)) {
                sum[cell] += samples[k].snr;
                count[cell]++;
            }
        }
    }

    const double cw = (px1 - px0) / static_cast<double>(cols);
    g += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#ffffff\" "
        "stroke=\"#808080\"/>\n",
        px0, top, px1 - px0, rh * rows);
    for (size_t row = 0; row < prns.size(); ++row) {
        double y = top + rh * static_cast<double>(row);
        g += text(x0 + label_w, y + rh / 2 + fs * 0.36, format("%d", prns[row]), fs, "end");
        // Neighbouring cells of one colour become one rectangle.
        std::string run_colour;
        size_t run_start = 0;
        // flush draws the run from run_start up to end_col, exclusive; an empty run colour means
        // not reported and draws nothing, so the white background shows.
        auto flush = [&](size_t end_col) {
            if (run_colour.empty()) return;
            g += format(
                "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\" "
                "shape-rendering=\"crispEdges\"/>\n",
                px0 + cw * static_cast<double>(run_start), y + 1,
                cw * static_cast<double>(end_col - run_start), rh - 2, run_colour.c_str());
        };
        for (size_t col = 0; col < cols; ++col) {
            size_t cell = row * cols + col;
            std::string c;
            // A cell with signal gets the colour of its rounded mean, kept at 1 or more so a mean
            // below 0.5 is not drawn grey; a cell reported only without signal gets grey.
            if (count[cell])
                c = colour(std::max(1.0, round(sum[cell] / count[cell])));
            else if (seen[cell])
                c = colour(0);
            // A change of colour closes the running rectangle and starts a new one at this column;
            // flush(cols) after the loop closes the last one.
            if (c != run_colour) {
                flush(col);
                run_colour = c;
                run_start = col;
            }
        }
        flush(cols);
    }
    g += text(x0 + label_w, top - 6, "PRN", 11, "end", " font-weight=\"bold\"");
    double plot_bottom = top + rh * rows;
    double step = tick_step(span, 8);
    // Ticks run every step from 0 to span, and the 1e-9 lets the last one land on the end despite
    // rounding; with by_index the labels count reports from 1.
    for (double v = 0; v <= span + 1e-9; v += step) {
        double x = px0 + (px1 - px0) * v / span;
        g += line(x, plot_bottom, x, plot_bottom + 5, "#404040", 1);
        g += text(x, plot_bottom + 17, format("%g", by_index ? v + 1 : v), 10, "middle");
    }
    g += text((px0 + px1) / 2, plot_bottom + 33,
              by_index ? "satellite report number (the reports carry no time)" : time_label_, 11,
              "middle");
    g += text(px1, y0 + 15,
              "colour: mean C/N0 over the stretch; grey: no signal; white: not reported", 11, "end",
              " fill=\"#404040\"");
    *bottom = plot_bottom + 40;
    return g;
}

std::string SkyPicture::summary(const std::string& path) const {
    if (times_.empty())
        return "no satellite report delivered: wrote a picture saying so to " + path;
    int nameless = 0;
    // Counts the last report's satellites by the same rule as the picture, so this number matches
    // the picture's header.
    size_t n = satellites_of(last_, &nameless).size();
    return format("wrote the sky view of the last of %zu satellite reports (%zu satellites) to ",
                  times_.size(), n) +
           path;
}

}  // namespace corvane::gps_output
