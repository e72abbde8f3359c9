// The spherefill entry point through the stand-in host, on any inputs: no
// crash, inputs untouched, and either the promised table (with, for more
// outputs, the spheres placed and how the fill ended), a stop that keeps the
// partial table, a command's answer, or a refusal that creates nothing.

#include "gateway_fuzz.h"

namespace {

bool isStop(const std::string& id) {
    return id == "spherefill:tooFull" || id == "spherefill:nonFiniteSize" || id == "spherefill:nonFiniteEdge";
}

// spherefill('position') gives one whole number; spherefill('advance', n)
// gives nothing; any other text, or bad arguments, is refused.
void checkCommand(const gatewayfuzz::Outcome& out) {
    if (!out.error.id.empty()) {
        FUZZ_CHECK(out.created == 0 && out.outputs[0] == nullptr);
        return;
    }
    const std::string command = standin::textOf(out.inputs[0]);
    FUZZ_CHECK(command == "position" || command == "advance");
    if (command == "advance") {
        FUZZ_CHECK(out.created == 0 && out.nlhs == 0);
        return;
    }
    FUZZ_CHECK(out.created == 1 && out.inputs.size() == 1);
    const double p = out.outputs[0]->data[0];
    FUZZ_CHECK(p >= 0 && p == static_cast<double>(static_cast<std::uint64_t>(p)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzBytes bytes(data, size);
    const gatewayfuzz::Outcome out = gatewayfuzz::run(bytes, "spherefill:");
    const std::string& id = out.error.id;
    const bool stop = isStop(id);
    if (!out.inputs.empty() && out.inputs[0]->className == "char") {
        checkCommand(out);
    } else if (id.empty() || stop) {
        // Three copies and the result; with two outputs the spheres placed,
        // with three also the outcome (a struct and its four fields).
        const std::size_t more = out.nlhs == 3 ? 6 : out.nlhs == 2 ? 1 : 0;
        FUZZ_CHECK(out.created == 4 + more);
        const mxArray* P = out.outputs[0];
        const mxArray* D = out.inputs[0];
        FUZZ_CHECK(P != nullptr);
        FUZZ_CHECK(P->dims.size() == 2 && P->dims[0] == D->dims[0] && P->dims[1] == 4 * D->dims[1]);
        const std::size_t rows = P->dims[0];
        // On a stop, rows are checked by the core fuzzer; with more outputs
        // the spheres placed are those given.
        std::size_t placed = stop ? 0 : rows;
        if (out.nlhs >= 2) {
            const double given = out.outputs[1]->data[0];
            FUZZ_CHECK(given >= 0 && given <= double(rows));
            placed = static_cast<std::size_t>(given);
        }
        for (std::size_t i = 0; i < placed; ++i) FUZZ_CHECK(bitsOf(P->data[3 * rows + i]) == bitsOf(D->data[i] * 0.5));
        for (std::size_t k = 4 * rows; k < P->data.size(); ++k) FUZZ_CHECK(bitsOf(P->data[k]) == 0);
        if (out.nlhs == 3) {
            const auto& info = out.outputs[2]->fields;
            const std::string outcome = standin::textOf(info.at("outcome"));
            FUZZ_CHECK(outcome.empty() ? placed == rows : isStop(outcome) && placed < rows);
            FUZZ_CHECK(info.at("draws")->data[0] == 3 * info.at("attempts")->data[0]);
        }
    } else {
        FUZZ_CHECK(out.created == 0 && out.outputs[0] == nullptr);
    }
    standin::reset();
    return 0;
}
