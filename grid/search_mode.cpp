/*
 * Keeps the search mode in one file-scope int that activeSearchMode sets on first use from the
 * SPHEREFILL_SEARCH environment variable, unless forceSearchMode has set it first, and maps each
 * mode to its name.
 */
#include "search_mode.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// -1 until the first use; a plain int, so a plug-in keeps no state that
// outlives its unloading.
int chosenMode = -1;

}  // namespace

SearchMode activeSearchMode() {
    if (chosenMode < 0) {
        chosenMode = static_cast<int>(SearchMode::Auto);
        if (const char* wanted = std::getenv("SPHEREFILL_SEARCH")) {
            // Matched against searchModeName's strings, so "pairs" picks AllPairs; an unmatched
            // value leaves Auto.
            for (SearchMode m :
                 {SearchMode::Auto, SearchMode::AllPairs, SearchMode::Grid, SearchMode::Sorted, SearchMode::Map})
                if (std::strcmp(wanted, searchModeName(m)) == 0) chosenMode = static_cast<int>(m);
        }
    }
    return static_cast<SearchMode>(chosenMode);
}

// Called before first use, this means the environment is never read.
void forceSearchMode(SearchMode mode) { chosenMode = static_cast<int>(mode); }

const char* searchModeName(SearchMode mode) {
    switch (mode) {
    case SearchMode::Auto:
        return "auto";
    case SearchMode::AllPairs:
        return "pairs";
    case SearchMode::Grid:
        return "grid";
    case SearchMode::Sorted:
        return "sorted";
    case SearchMode::Map:
        return "map";
    }
    // Reached only for a value outside the five enumerators.
    return "unknown";
}
