// A file the run's picture or track goes to. It is opened (created, or
// emptied) before the run starts, so a path that cannot be written is an
// error before anything else happens, and written once at the end, so
// writing it never slows down or reorders what the module delivers.
#pragma once

#include <string>

namespace corvane::gps_output {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for writing, close-on-exec. False with `*error` set
    // ("cannot write PATH: reason") when it cannot be.
    bool open(const std::string& path, std::string* error);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Writes all of `text` and closes the file; false with `*error` set
    // when any part could not be written (a full disk, say) or the file was
    // never opened.
    bool write_and_close(const std::string& text, std::string* error);

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace corvane::gps_output
