/*
 * Checks the growable arrays of strings and pointers for appending, growing by index, removing
 * runs and refusing bad indexes. Texts builds the string arrays, and each test works on arrays of
 * its own, so the tests may run in any order.
 */
#include <gtest/gtest.h>

#include "platform/arrays.h"

namespace {

CStringArray Texts(std::initializer_list<const char*> items) {
    CStringArray array;
    for (const char* item : items) {
        array.Add(item);
    }
    return array;
}

TEST(Arrays, AppendCopiesInOrderAndSetSizeEmpties) {
    CStringArray target = Texts({"a"});
    const CStringArray source = Texts({"b", "c"});
    EXPECT_EQ(target.Append(source), 1);
    ASSERT_EQ(target.GetSize(), 3);
    EXPECT_EQ(target[1], "b");
    EXPECT_EQ(target[2], "c");
    // Here the source grows while it is being read, so the count has to be fixed first: 3 elements
    // become 6, not an endless copy.
    target.Append(target);  // appending itself doubles it
    EXPECT_EQ(target.GetSize(), 6);
    EXPECT_EQ(target[5], "c");
    target.SetSize(0);
    EXPECT_EQ(target.GetCount(), 0);
}

TEST(Arrays, SetAtGrowAtTheCountAppendsAndFurtherFillsTheGap) {
    CPtrArray handles;
    int a = 0;
    int b = 0;
    handles.SetAtGrow(handles.GetSize(), &a);
    handles.SetAtGrow(handles.GetSize(), &b);
    ASSERT_EQ(handles.GetSize(), 2);
    EXPECT_EQ(handles[0], &a);
    // The count is 2, so storing at index 4 makes it 5; index 2, inside the gap, reads as null.
    handles.SetAtGrow(4, &a);
    ASSERT_EQ(handles.GetSize(), 5);
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_EQ(handles[4], &a);
}

TEST(Arrays, RemoveAtClosesTheGapKeepingOrder) {
    CStringArray array = Texts({"0", "1", "2", "3"});
    array.RemoveAt(1, 1);
    ASSERT_EQ(array.GetSize(), 3);
    EXPECT_EQ(array[0], "0");
    EXPECT_EQ(array[1], "2");
    EXPECT_EQ(array[2], "3");
    array.RemoveAt(0, 2);
    ASSERT_EQ(array.GetSize(), 1);
    EXPECT_EQ(array[0], "3");
}

TEST(Arrays, OutOfRangeAccessThrowsInsteadOfCorrupting) {
    CStringArray array = Texts({"x"});
    EXPECT_THROW(array.GetAt(1), std::out_of_range);
    EXPECT_THROW(array.GetAt(-1), std::out_of_range);
    // Index 0 exists, but a run of 2 passes the end of a one-element array.
    EXPECT_THROW(array.RemoveAt(0, 2), std::out_of_range);
    EXPECT_THROW(array.SetAtGrow(-1, "y"), std::out_of_range);
}

}  // namespace
