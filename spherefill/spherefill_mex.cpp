// The spherefill plug-in: P = spherefill(D, L, s).
// Binds the host's arrays to fillSpheres and owns the plug-in's random source.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fill_spheres.h"
#include "host_interrupt.h"
#include "host_memory.h"
#include "mex.h"
#include "pcg15.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// One random source for as long as the plug-in stays loaded, never reseeded,
// so consecutive calls continue one sequence. Where the C runtime's rand has
// exactly the range 0..32767 each draw is one rand call (shared with any other
// code in the process that uses rand); elsewhere the plug-in's own PCG
// generator runs here, from its constant initial state. Either way the
// plug-in knows how many draws it has made since it was loaded, and can move
// the sequence on by any number of draws.
#if RAND_MAX == 32767
std::uint64_t runtimeDraws = 0;  // only this plug-in's own
std::int32_t drawRuntimeRand(void*) {
    ++runtimeDraws;
    return std::rand();
}
RandomSource pluginRandom{&drawRuntimeRand, nullptr};
std::uint64_t drawsSinceLoad() { return runtimeDraws; }
// rand has no jump: the draws are made, a few million between questions to
// the check for Ctrl-C (a few milliseconds).
void advanceDraws(std::uint64_t n) {
    constexpr std::uint64_t kBetweenQuestions = std::uint64_t(1) << 22;
    const InterruptCheck check = hostInterruptCheck();
    while (n > 0) {
        const std::uint64_t now = n < kBetweenQuestions ? n : kBetweenQuestions;
        pluginRandom.skip(now);
        n -= now;
        if (n > 0 && check())
            endInterruptedCall("spherefill:interrupted",
                               "interrupted; the random sequence has advanced by the draws made before the "
                               "interrupt (clear spherefill starts it afresh).");
    }
}
#else
Pcg15 pluginGenerator;
RandomSource pluginRandom = pluginGenerator.source();
std::uint64_t drawsSinceLoad() { return Pcg15::drawsBetween(Pcg15::kInitialState, pluginGenerator.state); }
void advanceDraws(std::uint64_t n) { pluginRandom.skip(n); }
#endif

constexpr long long kMaxCount = 2147483647;  // counts are 32-bit signed

// A host dimension as a wide signed value; anything that does not fit comes
// out negative or above kMaxCount, whatever the width of the host's mwSize.
template <typename Size>
long long wide(Size n) {
    return static_cast<long long>(n);
}

bool isFullRealDouble(const mxArray* a) {
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// Refuses an input that is not a full real double array, naming what it is.
void requireFullRealDouble(const mxArray* a, const char* name) {
    if (isFullRealDouble(a)) return;
    const char* what = mxIsSparse(a) ? "sparse" : mxIsComplex(a) ? "complex" : mxGetClassName(a);
    mexErrMsgIdAndTxt("spherefill:notRealDouble",
                      "%s must be a full real double array; it is %s.", name, what);
}

void requireScalarInput(const mxArray* a, const char* name, const char* meaning) {
    requireFullRealDouble(a, name);
    if (mxGetNumberOfElements(a) == 0)
        mexErrMsgIdAndTxt("spherefill:emptyInput", "%s (%s) must not be empty.", name, meaning);
}

// The volume fraction of the first `placed` spheres: their volumes, whole,
// against the cube's (a sphere may reach past a face).
double volumeFraction(const double* diameters, std::int32_t placed, double L) {
    double volume = 0;
    for (std::int32_t i = 0; i < placed; ++i) volume += diameters[i] * diameters[i] * diameters[i];
    const double edge = std::fabs(L);
    return 3.141592653589793 / 6 * volume / (edge * edge * edge);
}

// A fill that stopped before its last sphere: the identifier and message it
// raises with one output, or returns in `info` with more. The message is a
// plain buffer, as a host's error may end the call without unwinding.
struct Stop {
    const char* id = "";
    char message[1024] = "";
};
Stop describeStop(const FillStatus& status, std::int32_t count, const double* diameters, double L) {
    Stop stop;
    const int sphere = status.placed + 1;
    const long long attempts = status.attempts;
    const char* plural = attempts == 1 ? "" : "s";
    switch (status.outcome) {
    case FillOutcome::AttemptCap:
        stop.id = "spherefill:tooFull";
        std::snprintf(stop.message, sizeof stop.message,
                      "sphere %d of %d could not be placed after %lld attempt%s: the cube is "
                      "too full for these diameters and this clearance. The %d sphere%s placed, "
                      "counted whole, fill %.3g of the cube (random sequential addition of equal "
                      "spheres jams near 0.38). Try a larger L, fewer spheres, a smaller s, or the "
                      "largest spheres first.",
                      sphere, count, attempts, plural, status.placed, status.placed == 1 ? "" : "s",
                      volumeFraction(diameters, status.placed, L));
        break;
    case FillOutcome::LimitNotFinite:
        stop.id = "spherefill:nonFiniteSize";
        std::snprintf(stop.message, sizeof stop.message,
                      "sphere %d of %d could not be placed after %lld attempt%s: its required "
                      "distance from sphere %d is NaN or Inf; check s and the diameters.",
                      sphere, count, attempts, plural, status.blocker + 1);
        break;
    case FillOutcome::EdgeNotFinite:
        stop.id = "spherefill:nonFiniteEdge";
        std::snprintf(stop.message, sizeof stop.message,
                      "sphere %d of %d could not be placed after %lld attempt%s: the cube "
                      "edge L is NaN or Inf, so no distance between centres is defined.",
                      sphere, count, attempts, plural);
        break;
    default:
        break;
    }
    return stop;
}

// What a call with more than one output gets besides P: the spheres placed,
// and how the fill ended with the attempts and draws of the whole call.
void returnOutcome(int nlhs, mxArray* plhs[], std::int32_t placed, const Stop& stop, std::uint64_t draws) {
    plhs[1] = mxCreateDoubleScalar(static_cast<double>(placed));
    if (nlhs < 3) return;
    const char* fields[] = {"outcome", "message", "attempts", "draws"};
    mxArray* info = mxCreateStructMatrix(1, 1, 4, fields);
    mxSetField(info, 0, "outcome", mxCreateString(stop.id));
    mxSetField(info, 0, "message", mxCreateString(stop.message));
    mxSetField(info, 0, "attempts", mxCreateDoubleScalar(static_cast<double>(draws / 3)));
    mxSetField(info, 0, "draws", mxCreateDoubleScalar(static_cast<double>(draws)));
    plhs[2] = info;
}

// spherefill('position') and spherefill('advance', n). Every argument is
// checked before the sequence is touched.
void runCommand(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    char name[16];
    const bool fits = mxGetString(prhs[0], name, sizeof name) == 0;
    if (fits && std::strcmp(name, "position") == 0) {
        if (nrhs != 1)
            mexErrMsgIdAndTxt("spherefill:badCommand",
                              "spherefill('position') takes no further inputs; %d were given.", nrhs - 1);
        if (nlhs > 1)
            mexErrMsgIdAndTxt("spherefill:tooManyOutputs",
                              "spherefill('position') returns one output; %d were requested.", nlhs);
        plhs[0] = mxCreateDoubleScalar(static_cast<double>(drawsSinceLoad()));
        return;
    }
    if (fits && std::strcmp(name, "advance") == 0) {
        if (nrhs != 2)
            mexErrMsgIdAndTxt("spherefill:badCommand",
                              "spherefill('advance', n) takes one number of draws n; %d inputs were given.",
                              nrhs - 1);
        if (nlhs > 0)
            mexErrMsgIdAndTxt("spherefill:tooManyOutputs",
                              "spherefill('advance', n) returns nothing; %d outputs were requested.", nlhs);
        const mxArray* n = prhs[1];
        const bool scalar = isFullRealDouble(n) && mxGetNumberOfElements(n) == 1;
        const double draws = scalar ? mxGetPr(n)[0] : -1.0;
        // Below 2^64: a whole number of draws that the sequence can count.
        if (!(draws >= 0 && draws < 18446744073709551616.0 && draws == std::floor(draws)))
            mexErrMsgIdAndTxt("spherefill:badCommand",
                              "spherefill('advance', n) needs n, the number of draws, as one whole "
                              "number from 0 to below 2^64 (a double).");
        advanceDraws(static_cast<std::uint64_t>(draws));
        return;
    }
    mexErrMsgIdAndTxt("spherefill:unknownCommand",
                      "unknown command; the commands are spherefill('position') and spherefill('advance', n), "
                      "and a fill is spherefill(D, L, s) with D a double array.");
}

// Checks refuse only calls that could not be carried out safely; they run
// before anything is created and never touch the random source.
void refuseBadFill(int nlhs, int nrhs, const mxArray* prhs[]) {
    if (nrhs < 3)
        mexErrMsgIdAndTxt("spherefill:notEnoughInputs",
                          "expected 3 inputs (D, L, s); got %d.", nrhs);
    if (nlhs > 3)
        mexErrMsgIdAndTxt("spherefill:tooManyOutputs",
                          "returns up to three outputs (P, placed, info); %d were requested.", nlhs);
    requireFullRealDouble(prhs[0], "D");
    requireScalarInput(prhs[1], "L", "the cube edge");
    requireScalarInput(prhs[2], "s", "the clearance");
    {
        const mwSize* dims = mxGetDimensions(prhs[0]);
        const long long rows = wide(dims[0]);
        const long long cols = wide(dims[1]);
        if (rows < 0 || rows > kMaxCount)
            mexErrMsgIdAndTxt("spherefill:tooLarge",
                              "D has %lld rows; at most 2147483647 spheres are supported.", rows);
        if (cols < 0 || cols > kMaxCount / 4)
            mexErrMsgIdAndTxt("spherefill:tooLarge",
                              "D has %lld columns; P would need 4 times as many, which is more "
                              "than 2147483647.", cols);
        if (rows > 0 && cols == 0)
            mexErrMsgIdAndTxt("spherefill:noColumns",
                              "D has %lld rows but no columns; pass the diameters as a column.", rows);
        // A later dimension of 0 (say 2x3x0) leaves no diameters to read either.
        if (rows > 0 && mxGetNumberOfElements(prhs[0]) == 0)
            mexErrMsgIdAndTxt("spherefill:noColumns",
                              "D has %lld rows but no elements (a later dimension is 0); pass the "
                              "diameters as a column.", rows);
    }
}

}  // namespace

extern "C" PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs >= 1 && mxIsChar(prhs[0])) return runCommand(nlhs, plhs, nrhs, prhs);
    refuseBadFill(nlhs, nrhs, prhs);

    // Private copies of the inputs: the caller's arrays are never written.
    mxArray* diametersCopy = mxDuplicateArray(prhs[0]);
    mxArray* edgeCopy = mxDuplicateArray(prhs[1]);
    mxArray* clearanceCopy = mxDuplicateArray(prhs[2]);

    const mwSize* dims = mxGetDimensions(prhs[0]);
    const std::int32_t count = static_cast<std::int32_t>(dims[0]);
    const std::int32_t width = static_cast<std::int32_t>(dims[1]);

    plhs[0] = mxCreateDoubleMatrix(count, 4 * width, mxREAL);

    const double* diameters = mxGetPr(diametersCopy);
    const double L = mxGetPr(edgeCopy)[0];
    const double s = mxGetPr(clearanceCopy)[0];
    double* table = mxGetPr(plhs[0]);

    // The plan sizes the workspace for the grid and the map, whose memory
    // comes from the host, which releases it however the call ends; on a
    // normal end it is freed here.
    const FillPlan plan = planFill(diameters, L, s, count);
    GridWorkspace workspace;
    workspace.bytes = plan.workspaceBytes;
    if (workspace.bytes > 0) {
        workspace.data = hostMalloc(workspace.bytes);
        if (!workspace.data)
            mexErrMsgIdAndTxt("spherefill:outOfMemory",
                              "could not get %.0f MB for finding the neighbours of %d spheres. Free "
                              "memory (clear large variables) or fill fewer spheres in a call: a call "
                              "needs at most 108 bytes per sphere, the result included.",
                              double(workspace.bytes) / 1e6, count);
    }

    const std::uint64_t drawsBefore = drawsSinceLoad();
    const FillStatus status =
        fillSpheres(diameters, L, s, pluginRandom, SphereTable{table, count}, plan, workspace, hostInterruptCheck());
    if (workspace.data) mxFree(workspace.data);
    // Ctrl-C, and with one output a stop, raise an error with the partly
    // filled table left in plhs[0]; with more outputs a stop is returned.
    if (status.outcome == FillOutcome::Interrupted)
        endInterruptedCall("spherefill:interrupted",
                           "interrupted; the random sequence has advanced by the draws made before the "
                           "interrupt (clear spherefill starts it afresh).");
    const Stop stop = describeStop(status, count, diameters, L);
    if (nlhs <= 1) {
        if (*stop.id) mexErrMsgIdAndTxt(stop.id, "%s", stop.message);
        return;
    }
    const std::int32_t placed = status.outcome == FillOutcome::Complete ? count : status.placed;
    returnOutcome(nlhs, plhs, placed, stop, drawsSinceLoad() - drawsBefore);
}
