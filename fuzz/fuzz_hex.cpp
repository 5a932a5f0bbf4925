// Intel HEX firmware files as the upload reads them (PlanHexUpload). A
// refused file says why (with its line number when a line is at fault); an
// accepted one ends with the end record, its data lies inside the image,
// its progress never falls or passes 100 %, and the simulated boot loader,
// which reads the same records on its own, acknowledges every record of the
// plan and ends up holding exactly the plan's data.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "receiver/firmware_image.h"
#include "sim/sim_boot_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const HexPlanResult result = PlanHexUpload(file);
    if (!result.plan) {
        FuzzCheck(!result.error.empty(), "a refused file says why");
        return 0;
    }
    FuzzCheck(result.error.empty(), "an accepted file has no error");
    const HexUploadPlan& plan = *result.plan;
    FuzzCheck(!plan.records.empty() && plan.records.back().IsEnd(),
              "the plan ends with the end record");
    std::map<std::uint32_t, std::uint8_t> expected;
    std::size_t dataBytes = 0;
    std::int32_t lastPercent = 0;
    sim::CSimBootLoader loader;
    for (std::size_t i = 0; i < plan.records.size(); ++i) {
        const HexRecord& record = plan.records[i];
        FuzzCheck(record.line.starts_with(':'), "a record line starts with ':'");
        FuzzCheck(record.IsEnd() == (i + 1 == plan.records.size()),
                  "only the last record is the end record");
        if (record.type == 0) {
            FuzzCheck(record.address + record.data.size() <= kHexImageBytes,
                      "data lies inside the image");
            for (std::size_t b = 0; b < record.data.size(); ++b) {
                expected[record.address + static_cast<std::uint32_t>(b)] =
                    static_cast<std::uint8_t>(record.data[b]);
            }
            dataBytes += record.data.size();
        }
        const std::int32_t percent = plan.ProgressPercent(i);
        FuzzCheck(percent >= lastPercent && percent <= 100, "progress climbs to at most 100");
        lastPercent = percent;
        const std::string answer = loader.Receive(record.line + "\r\n");
        FuzzCheck(answer == (record.IsEnd() ? std::string() : std::string(1, sim::kSimLoaderAck)),
                  "the loader acknowledges every record the plan accepted");
    }
    FuzzCheck(dataBytes == plan.dataBytes, "the plan counts its data bytes");
    FuzzCheck(loader.EndSeen(), "the loader took the end record");
    FuzzCheck(loader.Image() == expected, "the loader holds exactly the plan's data");
    return 0;
}
