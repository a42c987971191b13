// bench_mask: the mask matcher's cost per name/mask pair, with a count of heap allocations per call (must be 0).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sweep/mask_matcher.h"

namespace {

// Every allocation in this process goes through the operators below, so a loop that leaves this
// unchanged allocated nothing, whatever the library under it does.
std::atomic<unsigned long long> g_nAllocations{0};
// Set by any benchmark whose timed loop saw an allocation, and read by main after all have run to
// choose the exit status.
std::atomic<bool> g_bMatcherAllocated{false};

// An nAlign of 0 means no special alignment. Returns null on failure, as the nothrow operators
// need; CountedAllocOrThrow turns that into an exception. The counter is only a tally that orders
// no other memory access, so relaxed ordering is enough.
void* CountedAlloc(std::size_t nSize, std::size_t nAlign = 0)
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a usable pointer even for size 0, while malloc(0) may return null,
    // which would look like a failure.
    const std::size_t n = nSize ? nSize : 1;
    // The size is rounded up to a multiple of the alignment for aligned_alloc: 20 bytes at
    // alignment 32 become (20 + 31) / 32 * 32 = 32.
    return nAlign ? std::aligned_alloc(nAlign, (n + nAlign - 1) / nAlign * nAlign) : std::malloc(n);
}

void* CountedAllocOrThrow(std::size_t nSize, std::size_t nAlign = 0)
{
    void* p = CountedAlloc(nSize, nAlign);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

// Replacements take effect only at global scope, so these stand between the two unnamed
// namespaces. They must be changed as a set: memory from any form of new here comes from malloc or
// aligned_alloc, and each delete passes it to free, which accepts both.
void* operator new(std::size_t n) { return CountedAllocOrThrow(n); }
void* operator new[](std::size_t n) { return CountedAllocOrThrow(n); }
void* operator new(std::size_t n, std::align_val_t a) { return CountedAllocOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return CountedAllocOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// One name and mask with the answer expected of NameMatchesMask; RunCases checks it before it
// measures.
struct MaskCase {
    const char* pszName;
    const char* pszMask;
    bool bMatch;
};

// The matcher's documented cases: ordinary wildcards, case, the retried tail, double stars.
constexpr MaskCase kCases[] = {
    {"report.txt", "*.txt", true},   {"report.TXT", "*.txt", false},   {"a.txt.bak", "*.txt", false},
    {"a.txt.txt", "*.txt", true},    {"readme", "*", true},            {"", "*", false},
    {"abc", "", false},              {"abc", "abc", true},             {"abcd", "abc", false},
    {"abc", "abcd", false},          {"abc", "abc*", true},            {"ab", "ab*c", false},
    {"abXcYc", "ab*c", true},        {"file1.tmp", "file?.tmp", false}, {"a.b.c", "*.*", true},
    {"abc", "*.*", false},           {"aXbXc", "a*b*c", true},         {"abab", "*ab*ab", true},
    {"x.log", "**", false},          {"a", "a**", false},              {"old.tmp.txt", "*.tmp*", true},
    {"a.bak", " *.bak", false},      {"Thumbs.db", "thumbs.db", false}, {"xa*yz", "*a*", false},
    {"xa*", "*a**", true},
};

// What a sweep meets: the two masks of a typical junk entry against names of ordinary length.
constexpr MaskCase kSweepCases[] = {
    {"session.backup.48213.tmp", "*.tmp", true},  {"session.backup.48213.tmp", "*.bak", false},
    {"report-1207.bak.txt", "*.tmp", false},      {"report-1207.bak.txt", "*.bak", false},
    {"IMG_20240117_093112.jpg", "*.tmp", false},  {"IMG_20240117_093112.jpg", "*.bak", false},
    {"cache_77.tmpl", "*.tmp", false},            {"cache_77.tmpl", "*.bak", false},
};

template <size_t N>
void RunCases(benchmark::State& state, const MaskCase (&cases)[N])
{
    // Answers are checked before the timed loop, so no speed is reported for a wrong one, and the
    // string built for the error message falls outside the allocation count.
    for (const MaskCase& c : cases)
        if (NameMatchesMask(c.pszName, c.pszMask) != c.bMatch) {
            state.SkipWithError((std::string("wrong answer for ") + c.pszName + " / " + c.pszMask).c_str());
            return;
        }
    const unsigned long long nBefore = g_nAllocations.load();
    for (auto _ : state)
        for (const MaskCase& c : cases) {
            // The pointers are copied to local variables and passed through DoNotOptimize, so the
            // compiler must treat them as unknown and cannot work out the match from the constant
            // tables in advance.
            const char* pszName = c.pszName;
            const char* pszMask = c.pszMask;
            benchmark::DoNotOptimize(pszName);
            benchmark::DoNotOptimize(pszMask);
            benchmark::DoNotOptimize(NameMatchesMask(pszName, pszMask));
        }
    // The counter covers the whole process, so the difference includes whatever was allocated
    // between the two readings, not the matcher's allocations alone.
    const unsigned long long nAllocated = g_nAllocations.load() - nBefore;
    if (nAllocated != 0)
        g_bMatcherAllocated = true;
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(nAllocated), benchmark::Counter::kAvgIterations);
    // Counts name and mask pairs rather than loop passes, so the rate of a single case can be
    // compared with that of sweep_names, where each pass covers eight pairs.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

void RegisterAll()
{
    for (const MaskCase& c : kCases) {
        // RunCases takes an array by reference, so a single case is wrapped in an array of one.
        // The lambda captures it by value because it runs long after this loop's variable is gone.
        const MaskCase one[1] = {c};
        const std::string name = std::string("MatchMask/'") + c.pszName + "'~'" + c.pszMask + "'";
        benchmark::RegisterBenchmark(name.c_str(), [one](benchmark::State& state) { RunCases(state, one); });
    }
    benchmark::RegisterBenchmark("MatchMask/all_cases", [](benchmark::State& state) { RunCases(state, kCases); });
    benchmark::RegisterBenchmark("MatchMask/sweep_names", [](benchmark::State& state) { RunCases(state, kSweepCases); });
}

// A zero count means something only if the replaced operators are the ones in use.
bool CountingWorks()
{
    const unsigned long long nBefore = g_nAllocations.load();
    void* p = ::operator new(16);
    // Makes the pointer count as used, so the compiler cannot drop the otherwise pointless
    // allocation and make the check fail.
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
    return g_nAllocations.load() != nBefore;
}

}  // namespace

// Exits with 1 when counting does not work or a timed loop allocated, and with 2 for an argument
// the library does not know.
int main(int argc, char** argv)
{
    if (!CountingWorks()) {
        std::fputs("bench_mask: allocations are not being counted\n", stderr);
        return 1;
    }
    RegisterAll();
    // Initialize removes the flags it recognizes from argv, so what remains afterwards is
    // unrecognized and ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Checked only after all benchmarks have run, so the full results are still printed before the
    // failing status is returned.
    if (g_bMatcherAllocated) {
        std::fputs("bench_mask: MatchMask allocated on the heap\n", stderr);
        return 1;
    }
    return 0;
}
