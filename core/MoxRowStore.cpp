/*
 * Hands out the installed row store, or a built-in one that refuses each request, so callers need
 * no null check.
 */
#include "core/MoxRowStore.h"

#include <atomic>

namespace {

constexpr int32_t kNoStore = 103;

class NoRowStore final : public MoxRowStore {
public:
    int32_t selectRows(int32_t, int, DatabaseQuery*, void**, bool, SelectStatus* status, const char*) override {
        // Clears the caller's status, so that no row count of an earlier request is taken for this
        // one.
        if (status != nullptr) *status = SelectStatus{};
        return kNoStore;
    }
    int32_t writeRows(int32_t, int, DatabaseQuery*, void**) override { return kNoStore; }
};

std::atomic<MoxRowStore::Source> g_source{nullptr};

}  // namespace

int32_t MoxRowStore::writeRowsTogether(int32_t, int, int, DatabaseQuery*, void** const*) {
    return kNoStore;
}

void MoxRowStore::install(Source source) {
    g_source = source;
}

MoxRowStore& MoxRowStore::get() {
    static NoRowStore none;
    // Read once, so that the test and the call use the same pointer.
    Source source = g_source;
    return source != nullptr ? source() : none;
}
