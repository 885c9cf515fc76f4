/*
 * Keeps an object's entries findable by key and settles a number's kind when a value is built.
 * Object::set relies on entries already in ascending order, so it must not follow push_raw calls
 * that broke that order; JsonValue::find passes its lookup on to Object::find.
 */
#include "core/json/value.hpp"

#include <algorithm>
#include <cmath>

namespace core::json {

namespace {
auto lower_bound_key(std::vector<Object::Entry>& entries, std::string_view key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Object::Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
}
}  // namespace

void Object::set(std::string key, JsonValue value) {
    // Appending in order is the common case (readers and record writers meet keys sorted).
    if (entries_.empty() || entries_.back().first < key) {
        entries_.emplace_back(std::move(key), std::move(value));
        return;
    }
    // With keys a and c, setting b stops at c and inserts before it, while setting c stops at the
    // same entry and replaces its value.
    auto it = lower_bound_key(entries_, key);
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        entries_.emplace(it, std::move(key), std::move(value));
    }
}

const JsonValue* Object::find(std::string_view key) const {
    auto& entries = const_cast<std::vector<Entry>&>(entries_);
    auto it = lower_bound_key(entries, key);
    if (it != entries.end() && it->first == key) return &it->second;
    // Buffered content is not sorted; fall back to a plain walk.
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

void Object::push_raw(std::string key, JsonValue value) { entries_.emplace_back(std::move(key), std::move(value)); }

// Entries are compared in sequence, so raw objects with the same entries in another order are
// unequal.
bool operator==(const Object& a, const Object& b) { return a.entries_ == b.entries_; }

JsonValue::JsonValue(std::int64_t i) {
    // Equality compares the kind first, so 5 must be stored as unsigned to equal an unsigned 5.
    if (i < 0)
        data_ = i;
    else
        data_ = static_cast<std::uint64_t>(i);
}

JsonValue::JsonValue(double d) {
    // Otherwise data_ keeps its default first alternative, null.
    if (std::isfinite(d)) data_ = d;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    return as_object().find(key);
}

}  // namespace core::json
