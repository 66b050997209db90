// Process opens: writes are accepted and thrown away.
#include "platform/internal/openkinds.h"

#include "base/devicetypes.h"

namespace nsk {
namespace {

class ProcessOpen : public OpenFile {
 public:
  void typeinfo(INT* words) override { process_typeinfo(words); }
  INT write(const char* /*buffer*/, INT write_count, INT* count) override {
    *count = write_count;
    return 0;
  }
};

}  // namespace

void process_typeinfo(INT* words) {
  words[0] = DEVICE_PROCESS;
  words[1] = 0;
  words[2] = -1;
  words[3] = -1;
  words[4] = 0;
}

std::unique_ptr<OpenFile> open_process(const std::string& /*name*/) {
  return std::make_unique<ProcessOpen>();
}

}  // namespace nsk
