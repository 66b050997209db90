// Process opens: writes are accepted and thrown away.
#include "platform/internal/openkinds.h"

namespace nsk {
namespace {

class ProcessOpen : public OpenFile {
 public:
  void typeinfo(INT* words) override {
    words[0] = 0;
    words[1] = 0;
    words[2] = -1;
    words[3] = -1;
    words[4] = 0;
  }
  INT write(const char* /*buffer*/, INT write_count, INT* count) override {
    *count = write_count;
    return 0;
  }
};

}  // namespace

std::unique_ptr<OpenFile> open_process(const std::string& /*name*/) {
  return std::make_unique<ProcessOpen>();
}

}  // namespace nsk
