#include "store/schema/schema.h"

#include "store/schema/step_01_accounts.h"
#include "store/schema/step_02_messages.h"
#include "store/schema/step_03_media.h"
#include "store/schema/step_04_friends.h"
#include "store/schema/step_05_groups.h"
#include "store/schema/step_06_servers.h"
#include "store/schema/step_07_channel_messages.h"
#include "store/schema/step_08_e2ee.h"
#include "store/schema/step_09_calls.h"
#include "store/schema/step_10_notes_feedback_assistant.h"
#include "store/schema/step_11_profile.h"
#include "store/schema/step_12_permissions.h"
#include "store/schema/step_13_bots.h"
#include "store/schema/step_14_direct_partners.h"
#include "store/schema/step_15_client_message_ids.h"
#include "store/schema/step_16_outside_author_pictures.h"
#include "store/schema/step_17_partial_message_indexes.h"

namespace kavro::store {
namespace {

constexpr Migration kSteps[] = {
    schema::kAccounts,
    schema::kMessages,
    schema::kMedia,
    schema::kFriends,
    schema::kGroups,
    schema::kServers,
    schema::kChannelMessages,
    schema::kE2ee,
    schema::kCalls,
    schema::kNotesFeedbackAssistant,
    schema::kProfile,
    schema::kPermissions,
    schema::kBots,
    schema::kDirectPartners,
    schema::kClientMessageIds,
    schema::kOutsideAuthorPictures,
    schema::kPartialMessageIndexes,
};

}  // namespace

std::span<const Migration> service_schema() { return kSteps; }

}  // namespace kavro::store
