// Ordered growable arrays: CStringArray, CPtrArray, and the template behind them.
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/cstring.h"

template <typename T>
class CArrayOf {
  public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }

    // New elements are value-initialised (empty texts, null pointers).
    void SetSize(int newSize) { m_items.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize)); }
    void RemoveAll() { m_items.clear(); }

    const T& GetAt(int index) const { return m_items.at(Checked(index)); }
    T& ElementAt(int index) { return m_items.at(Checked(index)); }
    void SetAt(int index, const T& value) { m_items.at(Checked(index)) = value; }
    const T& operator[](int index) const { return GetAt(index); }
    T& operator[](int index) { return ElementAt(index); }

    int Add(const T& value) {
        m_items.push_back(value);
        return GetUpperBound();
    }

    // Copies the other array's elements to the end, in order; returns the index of the first one.
    int Append(const CArrayOf& other) {
        const int first = GetSize();
        if (&other == this) {
            const std::vector<T> copy(other.m_items);
            m_items.insert(m_items.end(), copy.begin(), copy.end());
        } else {
            m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        }
        return first;
    }

    // Grows the array when index is at or past the end; the gap is value-initialised.
    void SetAtGrow(int index, const T& value) {
        const size_t at = Checked(index);
        if (at >= m_items.size()) {
            m_items.resize(at + 1);
        }
        m_items[at] = value;
    }

    void InsertAt(int index, const T& value) {
        const size_t at = Checked(index);
        if (at > m_items.size()) {
            throw std::out_of_range("array insert position past the end");
        }
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), value);
    }

    // Removes count elements at index; later elements keep their order.
    void RemoveAt(int index, int count = 1) {
        const size_t at = Checked(index);
        if (count < 0 || at + static_cast<size_t>(count) > m_items.size()) {
            throw std::out_of_range("array removal past the end");
        }
        const auto first = m_items.begin() + static_cast<std::ptrdiff_t>(at);
        m_items.erase(first, first + count);
    }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

  private:
    static size_t Checked(int index) {
        if (index < 0) {
            throw std::out_of_range("negative array index");
        }
        return static_cast<size_t>(index);
    }

    std::vector<T> m_items;
};

using CStringArray = CArrayOf<CString>;
using CPtrArray = CArrayOf<void*>;
