/*
 * Compares the counts of live COM objects and task memory blocks before and after a test and turns
 * growth into a failure of that test. Both counts are stored at the start, so whatever was alive
 * earlier is not blamed on the test.
 */
#include "ComLeakCheck.h"

#include <gtest/gtest.h>

#include "Platform/Extensions.h"

namespace TestSupport {

namespace {

long g_objectsAtStart = 0;
long g_blocksAtStart = 0;

class ComLeakListener final : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        g_objectsAtStart = Platform::Testing::LiveComObjectCount();
        g_blocksAtStart = Platform::Testing::LiveTaskMemoryBlocks();
    }

    // gtest calls OnTestEnd of later listeners first, so the failure is recorded before the
    // result printer reports the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const long objects = Platform::Testing::LiveComObjectCount() - g_objectsAtStart;
        const long blocks = Platform::Testing::LiveTaskMemoryBlocks() - g_blocksAtStart;
        // Only growth is reported: 5 objects at the start and 7 at the end give 2, while 5 and
        // then 4 give nothing.
        if (objects > 0) {
            ADD_FAILURE() << "COM leak: " << objects
                          << " COM object(s) made during this test are still alive";
        }
        if (blocks > 0) {
            ADD_FAILURE() << "COM leak: " << blocks
                          << " CoTaskMemAlloc block(s) made during this test were not freed";
        }
    }
};

// Append hands the listener to gtest, which deletes it, so there is no delete here.
const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ComLeakListener);
    return true;
}();

}  // namespace

long ComObjectsAtTestStart() {
    return g_objectsAtStart;
}
long TaskMemoryBlocksAtTestStart() {
    return g_blocksAtStart;
}

}  // namespace TestSupport
