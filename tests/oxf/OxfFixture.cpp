/*
 * Brings the framework up on a new simulated target for each test and takes it down again,
 * checking that the memory requested has been returned. SetUp installs the error sink and the
 * counting manager before OXF::init, so both are in place while it runs; TearDown ends the
 * framework before it looks at the count and lets go of the target last. Error text and logs sit
 * behind mutexes, because framework threads write them while the test reads.
 */
#include "tests/oxf/OxfFixture.h"

#include <cstdlib>

namespace oxftest {

namespace {

std::mutex errorMutex;
std::string errors;

void captureError(const char* text) {
    std::lock_guard<std::mutex> g(errorMutex);
    errors += text;
}

}  // namespace

std::string errorText() {
    std::lock_guard<std::mutex> g(errorMutex);
    return errors;
}

void* CountingMemoryManager::getMemory(std::size_t size) {
    // A refused request is not counted, so it needs no return.
    if (refuse.load()) return nullptr;
    void* p = OMMemoryManager::getMemory(size);
    if (p != nullptr) {
        ++outstanding_;
        ++allocations_;
        bytes_ += static_cast<long>(size);
    }
    return p;
}

void CountingMemoryManager::returnMemory(void* memory, std::size_t size) {
    --outstanding_;
    bytes_ -= static_cast<long>(size);
    OMMemoryManager::returnMemory(memory, size);
}

void OxfTest::SetUp() {
    {
        std::lock_guard<std::mutex> g(errorMutex);
        // The text is shared by the tests of a process.
        errors.clear();
    }
    target_ = std::make_unique<testsupport::SimTarget>();
    OXF::setErrorSink(captureError);
    OMMemoryManager::setDefaultManager(&memory_);
    ASSERT_TRUE(OXF::init());
}

void OxfTest::TearDown() {
    OXF::end();
    // Every event and timeout went back to where it came from.
    EXPECT_EQ(memory_.outstanding(), 0);
    OMMemoryManager::setDefaultManager(nullptr);
    OXF::setErrorSink(nullptr);
    target_.reset();
}

Signal::Signal() {
    EXPECT_EQ(CreateSemaphore(0, &sem_), Success);
}

Signal::~Signal() {
    CloseSemaphore(sem_);
}

void Signal::post() {
    ReleaseSemaphore(sem_);
}

bool Signal::wait(unsigned ms) {
    Time limit = TimeFromMilliseconds(ms);
    return TimedWaitForSemaphore(sem_, &limit) == Success;
}

void Log::add(const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(line);
}

std::vector<std::string> Log::lines() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

size_t Log::size() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_.size();
}

}  // namespace oxftest
