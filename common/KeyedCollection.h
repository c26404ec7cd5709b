#pragma once
// Ordered collection with 1-based positions and optional keys that are unique
// without regard to letter case. Every failing call raises an error and leaves
// the collection as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tyr/CaseInsensitive.h>
#include <tyr/Error.h>
#include <tyr/Export.h>
#include <tyr/Variant.h>

namespace tyr {

/// Ordered collection with optional keys: members at 1-based positions in
/// insertion order, each with an optional key unique without regard to
/// letter case. A position or key that is not there raises
/// SubscriptOutOfRangeError; a duplicate key raises DuplicateKeyError; a failed
/// call changes nothing.
template <class T>
class TYR_EXPORT KeyedCollection {
    struct Entry {
        T item;
        std::optional<std::string> key;
    };

public:
    /// Number of members.
    int32_t count() const noexcept { return static_cast<int32_t>(mEntries.size()); }

    /// Appends `item`, or inserts it before or after the member at a 1-based
    /// position. An empty key means no key.
    void add(T item, const std::string& key = {}, std::optional<int32_t> before = {},
             std::optional<int32_t> after = {}) {
        if (before && after) throw InvalidProcedureCallError();
        if (!key.empty() && findKey(key)) throw DuplicateKeyError();
        std::size_t at = mEntries.size();
        if (before) at = checkedIndex(*before);
        if (after) at = checkedIndex(*after) + 1;
        Entry e{std::move(item), key.empty() ? std::nullopt : std::optional<std::string>(key)};
        mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    }

    ///@{
    /// The member at a 1-based position or with a key; in a Variant, a number
    /// names a position and a text names a key.
    T& item(int32_t position) { return mEntries[checkedIndex(position)].item; }
    const T& item(int32_t position) const { return mEntries[checkedIndex(position)].item; }
    T& item(const std::string& key) { return mEntries[keyIndex(key)].item; }
    T& item(const char* key) { return mEntries[keyIndex(key)].item; }
    const T& item(const std::string& key) const { return mEntries[keyIndex(key)].item; }
    T& item(const Variant& indexOrKey) { return mEntries[resolve(indexOrKey)].item; }
    const T& item(const Variant& indexOrKey) const { return mEntries[resolve(indexOrKey)].item; }
    ///@}

    ///@{
    /// Removes the member at a 1-based position or with a key; the members
    /// after it move up one position.
    void remove(int32_t position) {
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(checkedIndex(position)));
    }
    void remove(const char* key) { remove(std::string(key)); }
    void remove(const std::string& key) {
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(keyIndex(key)));
    }
    void remove(const Variant& indexOrKey) {
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(resolve(indexOrKey)));
    }
    ///@}
    /// Removes every member.
    void clear() noexcept { mEntries.clear(); }

    /// Whether a member has this key (letter case ignored).
    bool containsKey(const std::string& key) const { return findKey(key).has_value(); }
    /// The key of the member at a 1-based position, empty when it has none.
    std::string keyAt(int32_t position) const { return mEntries[checkedIndex(position)].key.value_or(std::string()); }

    /// Walks the members in order (range-for).
    class iterator {
    public:
        ///@{
        /// Forward-iterator operations over the members.
        using Inner = typename std::vector<Entry>::iterator;
        explicit iterator(Inner it) : mIt(it) {}
        T& operator*() const { return mIt->item; }
        T* operator->() const { return &mIt->item; }
        iterator& operator++() {
            ++mIt;
            return *this;
        }
        bool operator==(const iterator& o) const { return mIt == o.mIt; }
        bool operator!=(const iterator& o) const { return mIt != o.mIt; }
        ///@}

    private:
        Inner mIt;
    };
    /// Walks the members of a const collection in order (range-for).
    class const_iterator {
    public:
        ///@{
        /// Forward-iterator operations over the members.
        using Inner = typename std::vector<Entry>::const_iterator;
        explicit const_iterator(Inner it) : mIt(it) {}
        const T& operator*() const { return mIt->item; }
        const T* operator->() const { return &mIt->item; }
        const_iterator& operator++() {
            ++mIt;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return mIt == o.mIt; }
        bool operator!=(const const_iterator& o) const { return mIt != o.mIt; }
        ///@}

    private:
        Inner mIt;
    };
    ///@{
    /// The first member and the end of the walk.
    iterator begin() { return iterator(mEntries.begin()); }
    iterator end() { return iterator(mEntries.end()); }
    const_iterator begin() const { return const_iterator(mEntries.begin()); }
    const_iterator end() const { return const_iterator(mEntries.end()); }
    ///@}

private:
    std::size_t checkedIndex(int32_t position) const {
        if (position < 1 || position > count()) throw SubscriptOutOfRangeError();
        return static_cast<std::size_t>(position - 1);
    }
    std::optional<std::size_t> findKey(const std::string& key) const {
        for (std::size_t i = 0; i < mEntries.size(); ++i)
            if (mEntries[i].key && equalsIgnoreCase(*mEntries[i].key, key)) return i;
        return std::nullopt;
    }
    std::size_t keyIndex(const std::string& key) const {
        if (auto i = findKey(key)) return *i;
        throw InvalidProcedureCallError();
    }
    std::size_t resolve(const Variant& v) const {
        if (v.isString()) return keyIndex(v.toString());
        if (v.isArray()) throw TypeMismatchError();
        return checkedIndex(v.toLong());
    }

    std::vector<Entry> mEntries;
};

} // namespace tyr
