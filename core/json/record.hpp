#pragma once
// Declaring a record, an enumeration or a tagged choice once, as a table, and the generic code that
// reads and writes every one of them.
//
//   struct Cue { std::uint32_t n; ...; std::optional<std::uint8_t> speaker; std::string text; };
//   constexpr auto describe(std::type_identity<Cue>) {
//       using namespace core::json;
//       return record<Cue>("Cue", field("n", &Cue::n), ..., field("text", &Cue::text));
//   }
//
// `describe` is found by argument-dependent lookup, so it lives next to the record it declares.

#include <array>
#include <tuple>

#include "core/json/codec.hpp"

namespace core::json {

// Field flags.
inline constexpr unsigned required = 0;
/// An absent key keeps the value the record has when default-constructed.
inline constexpr unsigned defaulted = 1;
/// An absent optional value is left out when written (instead of null).
inline constexpr unsigned skip_absent = 2;
/// The member is a record whose keys stand among this record's own keys.
inline constexpr unsigned flatten = 4;
/// An unsigned size or count: messages call its kind "usize".
inline constexpr unsigned usize = 8;
/// A null reads as the default value instead of failing.
inline constexpr unsigned null_is_default = 16;

template <class Rec, class M>
struct Field {
    using record_type = Rec;
    using member_type = M;
    std::string_view key;
    M Rec::*member;
    unsigned flags;
};

template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member, unsigned flags = required) {
    return {key, member, flags};
}

template <class Rec, class... Fs>
struct RecordDesc {
    using type = Rec;
    std::string_view name;  // the name messages use: "struct {name}"
    bool is_variant;        // a variant with fields: "struct variant {name}"
    std::tuple<Fs...> fields;
    static constexpr std::size_t count = sizeof...(Fs);
};

/// Declares a record: its message name and its fields in order.
template <class Rec, class... Fs>
constexpr RecordDesc<Rec, Fs...> record(std::string_view name, Fs... fields) {
    return {name, false, {fields...}};
}

/// Declares the fields of a variant of a tagged choice; messages call it "struct variant E::V".
template <class Rec, class... Fs>
constexpr RecordDesc<Rec, Fs...> variant_record(std::string_view name, Fs... fields) {
    return {name, true, {fields...}};
}

template <class E, std::size_t N>
struct EnumDesc {
    using type = E;
    std::string_view name;
    std::array<std::pair<std::string_view, E>, N> variants;
};

/// Declares an enumeration without data: each variant's name in declaration order.
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const std::pair<std::string_view, E> (&v)[N]) {
    EnumDesc<E, N> d{name, {}};
    for (std::size_t i = 0; i < N; ++i) d.variants[i] = v[i];
    return d;
}

// The variants of a tagged choice (a std::variant of one struct per variant).
template <class A>
struct UnitAlt {
    using type = A;
    std::string_view name;
};
template <class A, class M>
struct NewtypeAlt {
    using type = A;
    std::string_view name;
    M A::*member;
};
template <class A>
struct StructAlt {
    using type = A;
    std::string_view name;
};

/// A variant without data (an empty struct).
template <class A>
constexpr UnitAlt<A> unit_variant(std::string_view name) {
    return {name};
}
/// A variant holding one value: `{"name": value}`.
template <class A, class M>
constexpr NewtypeAlt<A, M> newtype_variant(std::string_view name, M A::*member) {
    return {name, member};
}
/// A variant with fields, declared by its own `describe` as a `variant_record`.
template <class A>
constexpr StructAlt<A> struct_variant(std::string_view name) {
    return {name};
}

template <class V, class... Alts>
struct OutsideDesc {
    using type = V;
    std::string_view name;
    std::tuple<Alts...> alts;
};
template <class V, class... Alts>
struct InsideDesc {
    using type = V;
    std::string_view name;
    std::string_view tag;
    std::tuple<Alts...> alts;
};

/// Declares a choice tagged outside: a variant's name alone, or `{"name": data}`.
template <class V, class... Alts>
constexpr OutsideDesc<V, Alts...> tagged_outside(std::string_view name, Alts... alts) {
    return {name, {alts...}};
}
/// Declares a choice tagged inside: `{"tag": "name", fields...}`.
template <class V, class... Alts>
constexpr InsideDesc<V, Alts...> tagged_inside(std::string_view name, std::string_view tag, Alts... alts) {
    return {name, tag, {alts...}};
}

template <class T>
concept Described = requires { describe(std::type_identity<T>{}); };

template <class T>
inline constexpr auto descriptor_of = describe(std::type_identity<T>{});

template <class D>
struct is_record_desc : std::false_type {};
template <class R, class... Fs>
struct is_record_desc<RecordDesc<R, Fs...>> : std::true_type {};
template <class D>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<EnumDesc<E, N>> : std::true_type {};
template <class D>
struct is_outside_desc : std::false_type {};
template <class V, class... A>
struct is_outside_desc<OutsideDesc<V, A...>> : std::true_type {};
template <class D>
struct is_inside_desc : std::false_type {};
template <class V, class... A>
struct is_inside_desc<InsideDesc<V, A...>> : std::true_type {};

template <class T>
constexpr bool is_optional_v = false;
template <class T>
constexpr bool is_optional_v<std::optional<T>> = true;

// ---------------------------------------------------------------------------------------------
// Records.

namespace detail {

template <class D, class F>
constexpr void each_field(const D& d, F&& f) {
    std::apply([&](const auto&... fs) { (f(fs), ...); }, d.fields);
}

template <class D, class F>
void with_field(const D& d, std::size_t index, F&& f) {
    std::size_t i = 0;
    std::apply([&](const auto&... fs) { ((i++ == index ? (f(fs), 0) : 0), ...); }, d.fields);
}

template <class D>
constexpr bool has_flatten(const D& d) {
    bool any = false;
    each_field(d, [&](const auto& f) { any = any || (f.flags & flatten); });
    return any;
}

template <class D>
int field_index(const D& d, std::string_view key) {
    int i = 0, found = -1;
    each_field(d, [&](const auto& f) {
        if (found < 0 && !(f.flags & flatten) && f.key == key) found = i;
        ++i;
    });
    return found;
}

template <class D>
std::string expecting(const D& d) {
    return std::string(d.is_variant ? "struct variant " : "struct ") + std::string(d.name);
}

template <class D>
std::string with_count(const D& d) {
    return msg::struct_with(d.is_variant ? "struct variant" : "struct", d.name, D::count);
}

template <class F>
bool null_as_default_text(TextReader& r, const F& f) {
    if (!(f.flags & null_is_default) || r.peek_ws() != 'n') return false;
    r.eat();
    r.parse_ident("ull");
    return true;
}

template <class Rec, class F>
void read_field_text(TextReader& r, Rec& out, const F& f) {
    using M = typename F::member_type;
    if (null_as_default_text(r, f)) {
        out.*f.member = M{};
        return;
    }
    if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        Codec<M>::read_text(r, out.*f.member, (f.flags & usize) ? "usize" : Codec<M>::word);
    } else {
        Codec<M>::read_text(r, out.*f.member);
    }
}

template <class Rec, class F>
void read_field_value(const JsonValue& v, Rec& out, const F& f, Mode m) {
    using M = typename F::member_type;
    if ((f.flags & null_is_default) && v.is_null()) {
        out.*f.member = M{};
        return;
    }
    if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        Codec<M>::read_value(v, out.*f.member, m, (f.flags & usize) ? "usize" : Codec<M>::word);
    } else {
        Codec<M>::read_value(v, out.*f.member, m);
    }
}

// Settles the fields no key named: optional ones become none, defaulted ones keep their default,
// and the first required one in field order fails the read.
template <class D, class Rec, std::size_t N>
void settle(const D& d, Rec& out, const std::array<bool, N>& seen) {
    std::size_t i = 0;
    each_field(d, [&](const auto& f) {
        std::size_t k = i++;
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if ((f.flags & flatten) || seen[k] || (f.flags & defaulted)) return;
        if constexpr (is_optional_v<M>) {
            (out.*f.member).reset();
        } else {
            throw Error{msg::missing_field(f.key)};
        }
    });
}

template <class Rec>
void read_flat_parts(const std::vector<const Object::Entry*>& rest, Rec& out);

template <class D, class Rec>
void read_object_entries(const D& d, const std::vector<const Object::Entry*>& entries, Rec& out, Mode m,
                         std::vector<const Object::Entry*>* rest) {
    std::array<bool, D::count> seen{};
    for (const Object::Entry* e : entries) {
        int idx = field_index(d, e->first);
        if (idx < 0) {
            if (rest) rest->push_back(e);
            continue;
        }
        if (seen[static_cast<std::size_t>(idx)]) throw Error{msg::duplicate_field(e->first)};
        seen[static_cast<std::size_t>(idx)] = true;
        with_field(d, static_cast<std::size_t>(idx), [&](const auto& f) { read_field_value(e->second, out, f, m); });
    }
    settle(d, out, seen);
}

// A flattened part takes, from the entries its outer record did not claim, those that name its
// own fields; content buffered from text may still repeat a key, which is refused.
template <class Rec>
void read_flat_parts(const std::vector<const Object::Entry*>& rest, Rec& out) {
    constexpr auto& d = descriptor_of<Rec>;
    each_field(d, [&](const auto& f) {
        using Inner = typename std::remove_cvref_t<decltype(f)>::member_type;
        // Only a record can be flattened; a choice or an enumeration among the fields is not one.
        if constexpr (Described<Inner>) {
            if constexpr (is_record_desc<std::remove_cvref_t<decltype(descriptor_of<Inner>)>>::value) {
                if (!(f.flags & flatten)) return;
                constexpr auto& inner = descriptor_of<Inner>;
                std::vector<const Object::Entry*> own;
                for (auto* e : rest)
                    if (field_index(inner, e->first) >= 0) own.push_back(e);
                read_object_entries(inner, own, out.*f.member, Mode::buffered, nullptr);
            }
        }
    });
}

template <class D, class Rec>
void read_record_value(const D& d, const JsonValue& v, Rec& out, Mode m) {
    constexpr bool flat = has_flatten(descriptor_of<Rec>);
    if (v.is_object()) {
        std::vector<const Object::Entry*> entries;
        entries.reserve(v.as_object().size());
        for (auto& e : v.as_object()) entries.push_back(&e);
        std::vector<const Object::Entry*> rest;
        read_object_entries(d, entries, out, m, flat ? &rest : nullptr);
        if constexpr (flat) read_flat_parts(rest, out);
        return;
    }
    if (v.is_array() && !flat) {
        auto& a = v.as_array();
        std::size_t i = 0;
        each_field(d, [&](const auto& f) {
            std::size_t k = i++;
            if (k < a.size()) {
                read_field_value(a[k], out, f, m);
            } else if (!(f.flags & defaulted)) {
                throw Error{msg::invalid_length(k, with_count(d))};
            }
        });
        if (a.size() > D::count) too_long(a.size(), D::count, m);
        return;
    }
    throw Error{msg::invalid_type(found_of(v), expecting(d))};
}

/// The index of a record's one flattened field; SIZE_MAX when it has none or more than one.
template <class D>
constexpr std::size_t sole_flatten_index(const D& d) {
    std::size_t i = 0, found = SIZE_MAX, count = 0;
    each_field(d, [&](const auto& f) {
        if (f.flags & flatten) {
            found = i;
            ++count;
        }
        ++i;
    });
    return count == 1 ? found : SIZE_MAX;
}

// The object form of a record with one flattened part, with the part's keys read in place instead
// of set aside as values. It throws (or answers false) at the first thing that the careful reading
// in `read_record_text` would word or take otherwise: any fault at all, or a key of the part given
// twice. The caller then reads the object again that way, so every message and place stays its
// own, and only a record that reads cleanly takes this road. Where it succeeds, the careful
// reading would give the same record: a value read from text reads as the same from buffered
// content, which is the more lenient of the two.
template <class D, class Rec>
bool read_flat_in_place(const D& d, TextReader& r, Rec& out) {
    constexpr std::size_t part_index = sole_flatten_index(descriptor_of<Rec>);
    bool clean = true;
    with_field(d, part_index, [&](const auto& pf) {
        using Part = typename std::remove_cvref_t<decltype(pf)>::member_type;
        if constexpr (Described<Part>) {
            if constexpr (is_record_desc<std::remove_cvref_t<decltype(descriptor_of<Part>)>>::value) {
                constexpr auto& part_d = descriptor_of<Part>;
                Part& part = out.*pf.member;
                std::array<bool, D::count> seen{};
                std::array<bool, std::remove_cvref_t<decltype(part_d)>::count> part_seen{};
                if (r.peek_ws() != '{') {
                    clean = false;
                    return;
                }
                r.enter();
                r.eat();
                bool first = true;
                std::string_view key;
                while (clean && r.next_key(first, key)) {
                    int idx = field_index(d, key);
                    if (idx >= 0) {
                        clean = !seen[static_cast<std::size_t>(idx)];
                        seen[static_cast<std::size_t>(idx)] = true;
                        r.object_colon();
                        with_field(d, static_cast<std::size_t>(idx),
                                   [&](const auto& f) { read_field_text(r, out, f); });
                        continue;
                    }
                    int part_idx = field_index(part_d, key);
                    r.object_colon();
                    if (part_idx < 0) {
                        (void)r.parse_raw();  // as strict as the careful reading about what it skips
                        continue;
                    }
                    clean = !part_seen[static_cast<std::size_t>(part_idx)];
                    part_seen[static_cast<std::size_t>(part_idx)] = true;
                    with_field(part_d, static_cast<std::size_t>(part_idx),
                               [&](const auto& f) { read_field_text(r, part, f); });
                }
                if (!clean) return;
                r.leave();
                r.end_map();
                settle(d, out, seen);
                settle(part_d, part, part_seen);
                return;
            }
        }
        clean = false;
    });
    return clean;
}

template <class D, class Rec>
void read_record_text(const D& d, TextReader& r, Rec& out) {
    constexpr bool flat = has_flatten(descriptor_of<Rec>);
    if constexpr (sole_flatten_index(descriptor_of<Rec>) != SIZE_MAX) {
        const TextReader::Mark start = r.mark();
        try {
            if (read_flat_in_place(d, r, out)) return;
        } catch (Error&) {
        }
        r.rewind(start);
    }
    auto expected = [&] { return expecting(d); };
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    if (c == '[' && !flat) {
        text_seq(r, expected, [&](bool& first) {
            std::size_t i = 0;
            bool ended = false;
            each_field(d, [&](const auto& f) {
                std::size_t k = i++;
                if (!ended && r.next_element(first)) {
                    read_field_text(r, out, f);
                    return;
                }
                ended = true;
                if (!(f.flags & defaulted)) throw Error{msg::invalid_length(k, with_count(d))};
            });
        });
        return;
    }
    text_map(r, expected, [&](bool& first) {
        std::array<bool, D::count> seen{};
        Object rest;  // entries set aside for the flattened parts, as they came
        std::string_view key;
        while (r.next_key(first, key)) {
            int idx = field_index(d, key);
            if (idx < 0) {
                if constexpr (flat) {
                    std::string owned(key);  // the value may hold keys of its own
                    r.object_colon();
                    rest.push_raw(std::move(owned), r.parse_raw());
                } else {
                    r.object_colon();
                    r.ignore_value();
                }
                continue;
            }
            if (seen[static_cast<std::size_t>(idx)]) throw Error{msg::duplicate_field(key)};
            seen[static_cast<std::size_t>(idx)] = true;
            r.object_colon();
            with_field(d, static_cast<std::size_t>(idx), [&](const auto& f) { read_field_text(r, out, f); });
        }
        settle(d, out, seen);
        if constexpr (flat) {
            std::vector<const Object::Entry*> entries;
            for (auto& e : rest) entries.push_back(&e);
            read_flat_parts(entries, out);
        }
    });
}

template <class S, class D, class Rec>
void write_fields(S& s, const D& d, const Rec& v) {
    each_field(d, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if constexpr (Described<M>) {
            if constexpr (is_record_desc<std::remove_cvref_t<decltype(descriptor_of<M>)>>::value) {
                if (f.flags & flatten) {
                    write_fields(s, descriptor_of<M>, v.*f.member);
                    return;
                }
            }
        }
        if constexpr (is_optional_v<M>) {
            if ((f.flags & skip_absent) && !(v.*f.member)) return;
        }
        s.key(f.key);
        Codec<M>::write(s, v.*f.member);
    });
}

// ---------------------------------------------------------------------------------------------
// Enumerations without data.

template <class D>
std::vector<std::string_view> enum_names(const D& d) {
    std::vector<std::string_view> names;
    for (auto& [n, e] : d.variants) names.push_back(n);
    return names;
}

template <class D>
auto enum_lookup(const D& d, std::string_view name) {
    for (auto& [n, e] : d.variants)
        if (n == name) return e;
    throw Error{msg::unknown_variant(name, enum_names(d))};
}

template <class D, class E>
std::string_view enum_name(const D& d, E value) {
    for (auto& [n, e] : d.variants)
        if (e == value) return n;
    return {};
}

/// Reads a variant's name from text, where a name is expected ("variant identifier").
inline std::string read_identifier_text(TextReader& r) { return read_string_text(r, "variant identifier"); }

/// Reads the null (or, for buffered content, the {}) that a unit variant holds under its key.
inline void read_unit_value(const JsonValue& v, Mode m) {
    if (v.is_null()) return;
    if (m == Mode::buffered && v.is_object() && v.as_object().empty()) return;
    throw Error{msg::invalid_type(found_of(v), "unit")};
}

inline void read_unit_text(TextReader& r) {
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    try {
        if (c != 'n') r.invalid_type("unit");
        r.eat();
        r.parse_ident("ull");
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

/// Reads the `{"name": data}` form of a choice from text: the name, looked up at once (an unknown
/// one is placed right after it), its data, and the closing brace.
template <class Lookup, class Data>
void read_one_key_object_text(TextReader& r, Lookup&& lookup, Data&& data) {
    r.enter();
    r.eat();
    decltype(lookup(std::string_view())) found;
    try {
        found = lookup(read_identifier_text(r));
    } catch (Error& e) {
        r.place(e);
        throw;
    }
    r.object_colon();
    data(found);
    r.leave();
    int c = r.peek_ws();
    if (c == '}') {
        r.eat();
        return;
    }
    if (c == -1) r.fail("EOF while parsing an object");
    r.fail("expected value");
}

/// Returns the single key and value of a `{"name": data}` object read from a value.
inline const Object::Entry& single_entry(const JsonValue& v) {
    if (v.as_object().size() != 1) throw Error{msg::invalid_value("map", "map with a single key")};
    return *v.as_object().begin();
}

// ---------------------------------------------------------------------------------------------
// Tagged choices.

template <class D, class F>
void each_alt(const D& d, F&& f) {
    std::apply([&](const auto&... as) { (f(as), ...); }, d.alts);
}

template <class D>
std::vector<std::string_view> alt_names(const D& d) {
    std::vector<std::string_view> names;
    each_alt(d, [&](const auto& a) { names.push_back(a.name); });
    return names;
}

template <class D>
std::size_t alt_index(const D& d, std::string_view name) {
    std::size_t i = 0, found = SIZE_MAX;
    each_alt(d, [&](const auto& a) {
        if (found == SIZE_MAX && a.name == name) found = i;
        ++i;
    });
    if (found == SIZE_MAX) throw Error{msg::unknown_variant(name, alt_names(d))};
    return found;
}

template <class D, class F>
void with_alt(const D& d, std::size_t index, F&& f) {
    std::size_t i = 0;
    std::apply([&](const auto&... as) { ((i++ == index ? (f(as), 0) : 0), ...); }, d.alts);
}

template <class A>
constexpr bool is_unit_alt = false;
template <class T>
constexpr bool is_unit_alt<UnitAlt<T>> = true;
template <class A>
constexpr bool is_newtype_alt = false;
template <class T, class M>
constexpr bool is_newtype_alt<NewtypeAlt<T, M>> = true;

// The variant's data, read from a value or buffered content.
template <class Alt, class V>
void read_alt_value(const Alt& a, const JsonValue& data, V& out, Mode m) {
    using A = typename Alt::type;
    A value{};
    if constexpr (is_unit_alt<Alt>) {
        read_unit_value(data, m);
    } else if constexpr (is_newtype_alt<Alt>) {
        using M = std::remove_cvref_t<decltype(value.*a.member)>;
        Codec<M>::read_value(data, value.*a.member, m);
    } else {
        // A free value holds a struct variant's data only as an object; buffered content may also
        // hold it as an array. Anything else names the kind, not the variant.
        if (!data.is_object() && !(m == Mode::buffered && data.is_array()))
            throw Error{msg::invalid_type(found_of(data), "struct variant")};
        read_record_value(descriptor_of<A>, data, value, m);
    }
    out.template emplace<A>(std::move(value));
}

template <class D, class V>
void read_outside_value(const D& d, const JsonValue& v, V& out, Mode m) {
    if (v.is_string()) {
        with_alt(d, alt_index(d, v.as_string()), [&](const auto& a) {
            using Alt = std::remove_cvref_t<decltype(a)>;
            if constexpr (is_unit_alt<Alt>)
                out.template emplace<typename Alt::type>();
            else if constexpr (is_newtype_alt<Alt>)
                throw Error{msg::invalid_type(msg::unit_variant_found(), "newtype variant")};
            else
                throw Error{msg::invalid_type(msg::unit_variant_found(), "struct variant")};
        });
        return;
    }
    if (v.is_object()) {
        auto& [name, data] = single_entry(v);
        with_alt(d, alt_index(d, name), [&](const auto& a) { read_alt_value(a, data, out, m); });
        return;
    }
    throw Error{msg::invalid_type(found_of(v), "string or map")};
}

template <class D, class V>
void read_outside_text(const D& d, TextReader& r, V& out) {
    int c = r.peek_ws();
    if (c == '"') {
        std::size_t index;
        try {
            r.eat();
            std::string scratch;
            index = alt_index(d, r.parse_str(scratch));
        } catch (Error& e) {
            r.place(e);
            throw;
        }
        with_alt(d, index, [&](const auto& a) {
            using Alt = std::remove_cvref_t<decltype(a)>;
            if constexpr (is_unit_alt<Alt>)
                out.template emplace<typename Alt::type>();
            else if constexpr (is_newtype_alt<Alt>)
                throw Error{msg::invalid_type(msg::unit_variant_found(), "newtype variant")};
            else
                throw Error{msg::invalid_type(msg::unit_variant_found(), "struct variant")};
        });
        return;
    }
    if (c == '{') {
        read_one_key_object_text(
            r, [&](std::string_view name) { return alt_index(d, name); },
            [&](std::size_t index) {
                with_alt(d, index, [&](const auto& a) {
                    using Alt = std::remove_cvref_t<decltype(a)>;
                    using A = typename Alt::type;
                    A value{};
                    if constexpr (is_unit_alt<Alt>) {
                        read_unit_text(r);
                    } else if constexpr (is_newtype_alt<Alt>) {
                        using M = std::remove_cvref_t<decltype(value.*a.member)>;
                        Codec<M>::read_text(r, value.*a.member);
                    } else {
                        read_record_text(descriptor_of<A>, r, value);
                    }
                    out.template emplace<A>(std::move(value));
                });
            });
        return;
    }
    if (c == -1) r.fail_peek("EOF while parsing a value");
    r.fail_peek("expected value");
}

// A choice tagged inside: the variant read from the entries (or elements) other than the tag.
template <class D, class V>
void read_inside_rest(const D& d, std::size_t index, const JsonValue& rest, V& out) {
    with_alt(d, index, [&](const auto& a) {
        using Alt = std::remove_cvref_t<decltype(a)>;
        using A = typename Alt::type;
        A value{};
        if constexpr (is_unit_alt<Alt>) {
            // Extra keys are skipped; extra elements are not.
            if (rest.is_array() && !rest.as_array().empty())
                throw Error{msg::invalid_length(rest.as_array().size(), msg::elements_in_sequence(0))};
        } else {
            read_record_value(descriptor_of<A>, rest, value, Mode::buffered);
        }
        out.template emplace<A>(std::move(value));
    });
}

template <class D>
std::size_t tag_index_value(const D& d, const JsonValue& tag) {
    if (!tag.is_string()) throw Error{msg::invalid_type(found_of(tag), "variant identifier")};
    return alt_index(d, tag.as_string());
}

template <class D, class V>
void read_inside_value(const D& d, const JsonValue& v, V& out) {
    if (v.is_object()) {
        std::optional<std::size_t> index;
        Object rest;
        for (auto& [k, e] : v.as_object()) {
            if (k == d.tag) {
                if (index) throw Error{msg::duplicate_field(d.tag)};
                index = tag_index_value(d, e);
            } else {
                rest.push_raw(k, e);
            }
        }
        if (!index) throw Error{msg::missing_field(d.tag)};
        read_inside_rest(d, *index, JsonValue(std::move(rest)), out);
        return;
    }
    if (v.is_array()) {
        auto& a = v.as_array();
        if (a.empty()) throw Error{msg::missing_field(d.tag)};
        std::size_t index = tag_index_value(d, a[0]);
        read_inside_rest(d, index, JsonValue(Array(a.begin() + 1, a.end())), out);
        return;
    }
    throw Error{msg::invalid_type(found_of(v), "internally tagged enum " + std::string(d.name))};
}

template <class D>
std::size_t tag_index_text(const D& d, TextReader& r) {
    std::string name = read_identifier_text(r);
    try {
        return alt_index(d, name);
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

template <class D, class V>
void read_inside_text(const D& d, TextReader& r, V& out) {
    auto expected = [&] { return "internally tagged enum " + std::string(d.name); };
    int c = r.peek_ws();
    if (c == '[') {
        text_seq(r, expected, [&](bool& first) {
            if (!r.next_element(first)) throw Error{msg::missing_field(d.tag)};
            std::size_t index = tag_index_text(d, r);
            Array rest;
            while (r.next_element(first)) rest.push_back(r.parse_raw());
            read_inside_rest(d, index, JsonValue(std::move(rest)), out);
        });
        return;
    }
    text_map(r, expected, [&](bool& first) {
        std::optional<std::size_t> index;
        Object rest;
        std::string_view key;
        while (r.next_key(first, key)) {
            if (key == d.tag) {
                if (index) throw Error{msg::duplicate_field(d.tag)};
                r.object_colon();
                index = tag_index_text(d, r);
            } else {
                std::string owned(key);  // the value may hold keys of its own
                r.object_colon();
                rest.push_raw(std::move(owned), r.parse_raw());
            }
        }
        if (!index) throw Error{msg::missing_field(d.tag)};
        read_inside_rest(d, *index, JsonValue(std::move(rest)), out);
    });
}

template <class Alt, class A>
constexpr bool alt_holds = std::is_same_v<typename Alt::type, A>;

template <bool inside, class S, class D, class V>
void write_choice(S& s, const D& d, const V& v) {
    std::visit(
        [&](const auto& value) {
            using A = std::remove_cvref_t<decltype(value)>;
            each_alt(d, [&](const auto& a) {
                using Alt = std::remove_cvref_t<decltype(a)>;
                if constexpr (alt_holds<Alt, A>) {
                    if constexpr (inside) {
                        s.begin_object();
                        s.key(d.tag);
                        s.string(a.name);
                        if constexpr (!is_unit_alt<Alt>) write_fields(s, descriptor_of<A>, value);
                        s.end_object();
                    } else if constexpr (is_unit_alt<Alt>) {
                        s.string(a.name);
                    } else {
                        s.begin_object();
                        s.key(a.name);
                        if constexpr (is_newtype_alt<Alt>) {
                            using M = std::remove_cvref_t<decltype(value.*a.member)>;
                            Codec<M>::write(s, value.*a.member);
                        } else {
                            s.begin_object();
                            write_fields(s, descriptor_of<A>, value);
                            s.end_object();
                        }
                        s.end_object();
                    }
                }
            });
        },
        v);
}

}  // namespace detail

/// Every declared type: records, enumerations and tagged choices.
template <Described T>
struct Codec<T> {
    using D = std::remove_cvref_t<decltype(descriptor_of<T>)>;
    static constexpr const D& d = descriptor_of<T>;

    template <class S>
    static void write(S& s, const T& v) {
        if constexpr (is_record_desc<D>::value) {
            s.begin_object();
            detail::write_fields(s, d, v);
            s.end_object();
        } else if constexpr (is_enum_desc<D>::value) {
            s.string(detail::enum_name(d, v));
        } else if constexpr (is_outside_desc<D>::value) {
            detail::write_choice<false>(s, d, v);
        } else {
            detail::write_choice<true>(s, d, v);
        }
    }

    static void read_text(TextReader& r, T& out) {
        if constexpr (is_record_desc<D>::value) {
            detail::read_record_text(d, r, out);
        } else if constexpr (is_enum_desc<D>::value) {
            int c = r.peek_ws();
            if (c == '"') {
                try {
                    r.eat();
                    std::string scratch;
                    out = detail::enum_lookup(d, r.parse_str(scratch));
                } catch (Error& e) {
                    r.place(e);
                    throw;
                }
                return;
            }
            if (c == '{') {
                detail::read_one_key_object_text(
                    r, [&](std::string_view name) { return detail::enum_lookup(d, name); },
                    [&](T found) {
                        out = found;
                        detail::read_unit_text(r);
                    });
                return;
            }
            if (c == -1) r.fail_peek("EOF while parsing a value");
            r.fail_peek("expected value");
        } else if constexpr (is_outside_desc<D>::value) {
            detail::read_outside_text(d, r, out);
        } else {
            detail::read_inside_text(d, r, out);
        }
    }

    static void read_value(const JsonValue& v, T& out, Mode m) {
        if constexpr (is_record_desc<D>::value) {
            detail::read_record_value(d, v, out, m);
        } else if constexpr (is_enum_desc<D>::value) {
            if (v.is_string()) {
                out = detail::enum_lookup(d, v.as_string());
            } else if (v.is_object()) {
                auto& [name, data] = detail::single_entry(v);
                out = detail::enum_lookup(d, name);
                detail::read_unit_value(data, m);
            } else {
                throw Error{msg::invalid_type(found_of(v), "string or map")};
            }
        } else if constexpr (is_outside_desc<D>::value) {
            detail::read_outside_value(d, v, out, m);
        } else {
            detail::read_inside_value(d, v, out);
        }
    }
};

/// Map keys that are enumerations without data (the chain's steps): written by name, kept in
/// declaration order.
template <class K>
struct KeyCodec<K, std::enable_if_t<std::is_enum_v<K> && Described<K>>> {
    static std::string text(K k) { return std::string(detail::enum_name(descriptor_of<K>, k)); }
    static K read_text(TextReader& r) {
        r.eat();
        std::string name = r.parse_string();
        try {
            return detail::enum_lookup(descriptor_of<K>, name);
        } catch (Error& e) {
            r.place(e);
            throw;
        }
    }
    static K from_text(const std::string& k) { return detail::enum_lookup(descriptor_of<K>, k); }
};

}  // namespace core::json
