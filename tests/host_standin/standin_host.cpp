/*
 * Implements the host operations declared in mex.h inside the test process. Every array, whether
 * made by a test or by the entry point, is owned by one list and lives until reset, so pointers
 * handed out stay valid across calls. The operations tests inspect append a line to a log naming
 * the array, and results are named "result 1", "result 2", and so on. mxMalloc records each live
 * block and can be made to fail. mexErrMsgIdAndTxt throws a HostError, which call catches and
 * returns.
 */
#include "standin_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

// A deque of unique_ptr keeps each array at a fixed address while more are added.
std::deque<std::unique_ptr<mxArray>> arrays;  // the host owns every array
std::vector<std::string> calls;
int created = 0;
// Blocks from mxMalloc that mxFree has not yet taken back.
std::set<void*> allocations;
bool allocationsFail = false;

mxArray* adopt(mxArray a) {
    arrays.push_back(std::make_unique<mxArray>(std::move(a)));
    return arrays.back().get();
}

}  // namespace

namespace standin {

// The data is resized to the product of the dimensions, padded with zeros or cut. For example,
// {2,4} keeps 8 values and {0,4} keeps none.
mxArray* makeArray(const std::string& name, const std::string& className, bool sparse, bool complex,
                   std::vector<mwSize> dims, std::vector<double> values) {
    mxArray a;
    a.name = name;
    a.className = className;
    a.sparse = sparse;
    a.complex = complex;
    a.dims = std::move(dims);
    std::size_t n = 1;
    for (mwSize d : a.dims) n *= static_cast<std::size_t>(d);
    values.resize(n, 0.0);
    a.data = std::move(values);
    return adopt(std::move(a));
}

mxArray* makeDoubles(const std::string& name, std::vector<mwSize> dims, std::vector<double> values) {
    return makeArray(name, "double", false, false, std::move(dims), std::move(values));
}

// Each character becomes its code as a double in a 1xN array.
mxArray* makeString(const std::string& name, const std::string& text) {
    std::vector<double> codes(text.begin(), text.end());
    return makeArray(name, "char", false, false, {1, static_cast<mwSize>(text.size())}, codes);
}

// A host's char array holds character codes; a made-up one may hold any
// double, which reads as '?'.
std::string textOf(const mxArray* a) {
    std::string text;
    for (double v : a->data) text += v >= 0 && v < 128 ? static_cast<char>(v) : '?';
    return text;
}

// Gives an array its dimensions but no data, so a shape of 2^31 rows needs no memory.
mxArray* makeShapeOnly(const std::string& name, std::vector<mwSize> dims) {
    mxArray a;
    a.name = name;
    a.dims = std::move(dims);
    return adopt(std::move(a));
}

mxArray* makeOther(const std::string& name, const std::string& className, bool sparse, bool complex) {
    return makeArray(name, className, sparse, complex, {1, 1}, {1.0});
}

std::size_t arrayCount() { return arrays.size(); }

const std::vector<std::string>& callLog() { return calls; }

std::size_t liveAllocations() { return allocations.size(); }
void failAllocations(bool fail) { allocationsFail = fail; }

// Frees any blocks still held, turns off forced failures and interrupts, and drops every array, so
// pointers from earlier calls must not be used after this.
void reset() {
    for (void* p : allocations) std::free(p);
    allocations.clear();
    allocationsFail = false;
    interruptAfterPolls(-1);
    arrays.clear();
    calls.clear();
    created = 0;
}

// Each slot is set to null first, so a result left from an earlier call cannot be mistaken for
// this call's. Only HostError is caught; on success the returned HostError has an empty id.
HostError call(int nlhs, std::vector<mxArray*>& plhs, const std::vector<const mxArray*>& prhs) {
    // A slot for each output asked for, and at least one, as hosts give.
    const std::size_t slots = std::max<std::size_t>({1, plhs.size(), static_cast<std::size_t>(nlhs > 0 ? nlhs : 0)});
    plhs.assign(slots, nullptr);
    try {
        mexFunction(nlhs, plhs.data(), static_cast<int>(prhs.size()),
                    const_cast<const mxArray**>(prhs.data()));
    } catch (const HostError& e) {
        return e;
    }
    return {};
}


}  // namespace standin

// The copy is renamed "copy of X", so later mxGetPr lines show whether the copy or the original
// was read.
mxArray* mxDuplicateArray(const mxArray* a) {
    calls.push_back("mxDuplicateArray " + a->name);
    mxArray copy = *a;
    copy.name = "copy of " + a->name;
    return adopt(std::move(copy));
}

const mwSize* mxGetDimensions(const mxArray* a) {
    calls.push_back("mxGetDimensions " + a->name);
    return a->dims.data();
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity) {
    const std::string shape = std::to_string(m) + "x" + std::to_string(n);
    calls.push_back("mxCreateDoubleMatrix " + shape);
    return standin::makeDoubles("result " + std::to_string(++created), {m, n});
}

// Empty arrays have no data: the pointer is null, as hosts may hand it out.
double* mxGetPr(const mxArray* a) {
    calls.push_back("mxGetPr " + a->name);
    return a->data.empty() ? nullptr : const_cast<double*>(a->data.data());
}

// A zero-byte request still gets one byte, so the pointer is non-null and distinct. A forced
// failure is logged but recorded nowhere.
void* mxMalloc(std::size_t bytes) {
    calls.push_back("mxMalloc");
    if (allocationsFail) return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    allocations.insert(p);
    return p;
}

// Only a block this host handed out and still holds is freed, so a null or repeated free does
// nothing.
void mxFree(void* memory) {
    calls.push_back("mxFree");
    if (memory && allocations.erase(memory)) std::free(memory);
}

bool mxIsChar(const mxArray* a) { return a->className == "char"; }

// One byte is kept for the terminator. For "position" (8 characters), length 9 copies it all and
// returns 0, while length 8 copies "positio" and returns 1.
int mxGetString(const mxArray* a, char* buf, mwSize length) {
    calls.push_back("mxGetString " + a->name);
    const std::string text = standin::textOf(a);
    const std::size_t room = static_cast<std::size_t>(length) - 1;
    const std::size_t n = text.size() < room ? text.size() : room;
    text.copy(buf, n);
    buf[n] = '\0';
    return text.size() > room ? 1 : 0;
}

mxArray* mxCreateDoubleScalar(double value) {
    calls.push_back("mxCreateDoubleScalar");
    return standin::makeDoubles("result " + std::to_string(++created), {1, 1}, {value});
}

mxArray* mxCreateString(const char* text) {
    calls.push_back("mxCreateString");
    return standin::makeString("result " + std::to_string(++created), text);
}

// Every named field starts out null until mxSetField fills it.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int count, const char** names) {
    calls.push_back("mxCreateStructMatrix");
    mxArray* s = standin::makeArray("result " + std::to_string(++created), "struct", false, false, {m, n}, {});
    for (int k = 0; k < count; ++k) s->fields[names[k]] = nullptr;
    return s;
}

void mxSetField(mxArray* s, mwIndex, const char* name, mxArray* value) { s->fields[name] = value; }

bool mxIsDouble(const mxArray* a) { return a->className == "double"; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
const char* mxGetClassName(const mxArray* a) { return a->className.c_str(); }

std::size_t mxGetNumberOfElements(const mxArray* a) {
    std::size_t n = 1;
    for (mwSize d : a->dims) n *= static_cast<std::size_t>(d);
    return n;
}

// Multiplies every dimension after the first: 2x2x2 gives 4 and 2x3x0 gives 0.
std::size_t mxGetN(const mxArray* a) {
    std::size_t n = 1;
    for (std::size_t k = 1; k < a->dims.size(); ++k) n *= static_cast<std::size_t>(a->dims[k]);
    return n;
}

// Messages longer than 1023 characters are cut by vsnprintf.
void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw standin::HostError{id, message};
}
