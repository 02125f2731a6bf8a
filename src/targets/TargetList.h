#pragma once

#include "targets/TargetInfo.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

// The targets in display order: appended at the end, removed anywhere. Each record is held
// on its own, so a record's address (the watched target, say) stays valid while other
// records come and go, and row i is found without walking the list. A record removed from
// the list is destroyed; a weak reference (Watch) tells whether it is still there.
class TargetList {
    using Slots = std::vector<std::shared_ptr<TargetInfo>>;

    template <typename Base, typename Value> class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TargetInfo;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Iterator() = default;
        explicit Iterator(Base at) : m_at(at) {}
        template <typename B, typename V>
        Iterator(const Iterator<B, V>& other) : m_at(other.Base_()) {}

        reference operator*() const { return **m_at; }
        pointer operator->() const { return m_at->get(); }
        reference operator[](difference_type n) const { return *m_at[n]; }
        Iterator& operator++() { return ++m_at, *this; }
        Iterator operator++(int) { return Iterator(m_at++); }
        Iterator& operator--() { return --m_at, *this; }
        Iterator operator--(int) { return Iterator(m_at--); }
        Iterator& operator+=(difference_type n) { return m_at += n, *this; }
        Iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.m_at - b.m_at;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_at <=> b.m_at; }

        Base Base_() const { return m_at; }

    private:
        Base m_at{};
    };

public:
    using value_type = TargetInfo;
    using size_type = std::size_t;
    using iterator = Iterator<Slots::iterator, TargetInfo>;
    using const_iterator = Iterator<Slots::const_iterator, const TargetInfo>;

    TargetList() = default;
    TargetList(std::initializer_list<TargetInfo> targets) {
        for (const auto& t : targets) {
            push_back(t);
        }
    }
    TargetList(const TargetList& other) { *this = other; }
    TargetList(TargetList&&) noexcept = default;
    TargetList& operator=(const TargetList& other) {
        if (this != &other) {
            Slots copy;
            copy.reserve(other.m_slots.size());
            for (const auto& slot : other.m_slots) {
                copy.push_back(std::make_shared<TargetInfo>(*slot));
            }
            m_slots = std::move(copy);
        }
        return *this;
    }
    TargetList& operator=(TargetList&&) noexcept = default;

    iterator begin() { return iterator(m_slots.begin()); }
    iterator end() { return iterator(m_slots.end()); }
    const_iterator begin() const { return const_iterator(m_slots.begin()); }
    const_iterator end() const { return const_iterator(m_slots.end()); }

    size_type size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    TargetInfo& operator[](size_type i) { return *m_slots[i]; }
    const TargetInfo& operator[](size_type i) const { return *m_slots[i]; }
    TargetInfo& front() { return *m_slots.front(); }
    const TargetInfo& front() const { return *m_slots.front(); }
    TargetInfo& back() { return *m_slots.back(); }
    const TargetInfo& back() const { return *m_slots.back(); }

    TargetInfo& push_back(TargetInfo target) {
        m_slots.push_back(std::make_shared<TargetInfo>(std::move(target)));
        return *m_slots.back();
    }
    TargetInfo& emplace_back() { return push_back(TargetInfo()); }
    void pop_back() { m_slots.pop_back(); }
    iterator erase(const_iterator at) { return iterator(m_slots.erase(at.Base_())); }
    void clear() { m_slots.clear(); }
    // Removes the records at the given positions (ascending; positions past the end are
    // ignored) in one pass over the list.
    void EraseAt(const std::vector<int>& ascendingPositions) {
        std::size_t next = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            while (next < ascendingPositions.size() &&
                   ascendingPositions[next] < static_cast<int>(i)) {
                ++next;
            }
            if (next < ascendingPositions.size() &&
                ascendingPositions[next] == static_cast<int>(i)) {
                continue;
            }
            m_slots[kept++] = std::move(m_slots[i]);
        }
        m_slots.resize(kept);
    }
    // A reference that empties once the record has left the list.
    std::weak_ptr<TargetInfo> Watch(size_type i) const { return m_slots[i]; }
    // The same for a record of the list known by its address; empty when it is not one.
    std::weak_ptr<TargetInfo> WatchOf(const TargetInfo* record) const {
        for (const auto& slot : m_slots) {
            if (slot.get() == record) {
                return slot;
            }
        }
        return {};
    }
    void reserve(size_type n) { m_slots.reserve(n); }

    friend bool operator==(const TargetList& a, const TargetList& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_type i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) {
                return false;
            }
        }
        return true;
    }

private:
    Slots m_slots;
};
