#pragma once
// A film's full dub: where it stands, whether the speakers were checked and how much the user
// agreed to spend on each paid step. Kept as chain.json in the film's .work folder and sent,
// compact, in the "chain://state" event and with each film of the library.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace core::records {

/// The steps of a full dub, in the order it takes them.
enum class ChainStep { transcribe, translate, voice, combine };
constexpr auto describe(std::type_identity<ChainStep>) {
    using namespace core::json;
    return enumeration<ChainStep>("ChainStep", {{"transcribe", ChainStep::transcribe},
                                                {"translate", ChainStep::translate},
                                                {"voice", ChainStep::voice},
                                                {"combine", ChainStep::combine}});
}

/// The estimate put to the user before a paid step; both texts are whole sentences.
struct Cost {
    double usd = 0;
    std::string sends;  // what the step sends, and to which engine
    std::string basis;  // how the amount was reckoned

    friend bool operator==(const Cost&, const Cost&) = default;
};
constexpr auto describe(std::type_identity<Cost>) {
    using namespace core::json;
    return record<Cost>("Cost", field("usd", &Cost::usd), field("sends", &Cost::sends),
                        field("basis", &Cost::basis));
}

struct ChainRunning {
    ChainStep step = ChainStep::transcribe;
    friend bool operator==(const ChainRunning&, const ChainRunning&) = default;
};
constexpr auto describe(std::type_identity<ChainRunning>) {
    using namespace core::json;
    return variant_record<ChainRunning>("State::Running", field("step", &ChainRunning::step));
}

struct ChainPaused {
    ChainStep step = ChainStep::transcribe;
    friend bool operator==(const ChainPaused&, const ChainPaused&) = default;
};
constexpr auto describe(std::type_identity<ChainPaused>) {
    using namespace core::json;
    return variant_record<ChainPaused>("State::Paused", field("step", &ChainPaused::step));
}

struct ChainCheckSpeakers {
    friend bool operator==(const ChainCheckSpeakers&, const ChainCheckSpeakers&) = default;
};

struct ChainConfirmCost {
    ChainStep step = ChainStep::transcribe;
    Cost cost;
    friend bool operator==(const ChainConfirmCost&, const ChainConfirmCost&) = default;
};
constexpr auto describe(std::type_identity<ChainConfirmCost>) {
    using namespace core::json;
    return variant_record<ChainConfirmCost>("State::ConfirmCost", field("step", &ChainConfirmCost::step),
                                            field("cost", &ChainConfirmCost::cost));
}

struct ChainFailed {
    ChainStep step = ChainStep::transcribe;
    std::string error;  // the message shown to the user
    friend bool operator==(const ChainFailed&, const ChainFailed&) = default;
};
constexpr auto describe(std::type_identity<ChainFailed>) {
    using namespace core::json;
    return variant_record<ChainFailed>("State::Failed", field("step", &ChainFailed::step),
                                       field("error", &ChainFailed::error));
}

/// Every step's output is current. The counts say what the dub went without: the lines of the
/// Khmer cue file whose translation failed, and the lines with text that have no voice. Each is
/// left out when there are none, so a whole dub reads {"state": "done"} as it always did, and a
/// reader that knows no counts skips them as it skips any key it does not know.
struct ChainDone {
    std::optional<std::uint32_t> untranslated;
    std::optional<std::uint32_t> unvoiced;
    friend bool operator==(const ChainDone&, const ChainDone&) = default;
};
constexpr auto describe(std::type_identity<ChainDone>) {
    using namespace core::json;
    return variant_record<ChainDone>("State::Done",
                                     field("untranslated", &ChainDone::untranslated, defaulted | skip_absent),
                                     field("unvoiced", &ChainDone::unvoiced, defaulted | skip_absent));
}

using ChainState =
    std::variant<ChainRunning, ChainPaused, ChainCheckSpeakers, ChainConfirmCost, ChainFailed, ChainDone>;
constexpr auto describe(std::type_identity<ChainState>) {
    using namespace core::json;
    return tagged_inside<ChainState>(
        "State", "state", struct_variant<ChainRunning>("running"), struct_variant<ChainPaused>("paused"),
        unit_variant<ChainCheckSpeakers>("check_speakers"), struct_variant<ChainConfirmCost>("confirm_cost"),
        struct_variant<ChainFailed>("failed"), struct_variant<ChainDone>("done"));
}

struct Chain {
    // A film's first chain record stands paused before its first step.
    ChainState state = ChainPaused{ChainStep::transcribe};
    bool speakers_checked = false;
    std::map<ChainStep, double> confirmed_usd;  // kept, and written, in step order
    std::uint64_t updated_at = 0;               // Unix seconds of the last save

    friend bool operator==(const Chain&, const Chain&) = default;
};
constexpr auto describe(std::type_identity<Chain>) {
    using namespace core::json;
    return record<Chain>(
        "Chain", field("state", &Chain::state), field("speakers_checked", &Chain::speakers_checked),
        field("confirmed_usd", &Chain::confirmed_usd, defaulted), field("updated_at", &Chain::updated_at));
}

/// The payload of the "chain://state" event; chain is none once the user stopped the dub.
struct ChainEvent {
    std::filesystem::path dir;
    std::optional<Chain> chain;

    friend bool operator==(const ChainEvent&, const ChainEvent&) = default;
};
constexpr auto describe(std::type_identity<ChainEvent>) {
    using namespace core::json;
    return record<ChainEvent>("ChainEvent", field("dir", &ChainEvent::dir),
                              field("chain", &ChainEvent::chain));
}

/// The user has looked over the speakers the transcription found.
struct AnswerSpeakersChecked {
    friend bool operator==(const AnswerSpeakersChecked&, const AnswerSpeakersChecked&) = default;
};

/// The user accepts a cost of up to `usd` for one paid step; any amount, zero or negative, reads.
struct AnswerConfirm {
    ChainStep step = ChainStep::transcribe;
    double usd = 0;
    friend bool operator==(const AnswerConfirm&, const AnswerConfirm&) = default;
};
constexpr auto describe(std::type_identity<AnswerConfirm>) {
    using namespace core::json;
    return variant_record<AnswerConfirm>("Answer::Confirm", field("step", &AnswerConfirm::step),
                                         field("usd", &AnswerConfirm::usd));
}

/// The user ends the full dub; its record is forgotten.
struct AnswerStop {
    friend bool operator==(const AnswerStop&, const AnswerStop&) = default;
};

/// The user's reply to a full dub that stopped to ask, tagged inside by "answer". Only read: a
/// chain_run without one (absent or null) simply starts or goes on, so no variant stands for that.
using Answer = std::variant<AnswerSpeakersChecked, AnswerConfirm, AnswerStop>;
constexpr auto describe(std::type_identity<Answer>) {
    using namespace core::json;
    return tagged_inside<Answer>("Answer", "answer", unit_variant<AnswerSpeakersChecked>("speakers_checked"),
                                 struct_variant<AnswerConfirm>("confirm"), unit_variant<AnswerStop>("stop"));
}

/// Returns where a film keeps its chain record: chain.json in its .work folder.
std::filesystem::path chain_path(const std::filesystem::path& film_dir);

/// Stamps the record with the current time and writes it, pretty, as the film's chain.json.
///
/// A cost or confirmed amount that is not a finite number would be written null and make the whole
/// file unreadable, so such a record is refused: the file and the record stay as they were.
Result<void> save_chain(const std::filesystem::path& film_dir, Chain& chain);

/// Reads the film's chain record; none when chain.json is missing, unreadable or faulty.
std::optional<Chain> load_chain(const std::filesystem::path& film_dir);

}  // namespace core::records
