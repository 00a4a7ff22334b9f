// Leak check for COM objects and task memory: every test that ends with more live COM objects
// (Platform::Testing::LiveComObjectCount) or CoTaskMemAlloc blocks than it started with fails,
// with the numbers in the message.
//
// Nothing to call: ComLeakCheck.cpp appends a gtest listener from a static initializer, and
// test_support is an object library, so every test program that links it gets the check.
#pragma once

namespace TestSupport {

// Counts at the start of the running test; for tests that want to look at them.
long ComObjectsAtTestStart();
long TaskMemoryBlocksAtTestStart();

}  // namespace TestSupport
