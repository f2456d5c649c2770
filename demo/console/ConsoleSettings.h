#pragma once
// The console's configurable values. Each is an ORB::Settings key (settings file,
// environment variable ORB_CONSOLE_..., or Set()) with the built-in default below.
#include <string>

#include <orb/platform/Settings.h>

namespace ORB::Demo {

using ConsoleSettingKey = SettingKey;

namespace ConsoleSettings {

inline constexpr ConsoleSettingKey GameId{"console_game_id", "kq"};
inline constexpr ConsoleSettingKey GameVersion{"console_game_version", "0.0.1"};
// Client key used for drop-down index 0 (dev), and for every other index (beta).
inline constexpr ConsoleSettingKey ClientKeyDev{"console_client_key_dev", "tB8xRk2NvJ"};
inline constexpr ConsoleSettingKey ClientKey{"console_client_key", "Hq4Lm7ZpWc"};
inline constexpr ConsoleSettingKey TestAccount{"console_test_account", "ORB_TEST_ACCOUNT"};
inline constexpr ConsoleSettingKey TestPassword{"console_test_password", "580947"};
inline constexpr ConsoleSettingKey Udid{"console_udid", "TEST_UDID"};
inline constexpr ConsoleSettingKey CharacterId{"console_character_id", "1"};
inline constexpr ConsoleSettingKey ServerId{"console_server_id", "1"};
// What the buy-item button buys: the pay service's (and the store's) product id.
inline constexpr ConsoleSettingKey ProductId{"console_product_id", "kq.gem.60"};
// The store provider of pay init and purchases.
inline constexpr ConsoleSettingKey PayProvider{"console_pay_provider", "gplay"};
// The demo pay token (a secret, never logged); empty: the one made at the first run
// and kept in the data folder (PayToken.h).
inline constexpr ConsoleSettingKey PayToken{"console_pay_token", ""};
// How long a purchase the store sheet answers with "Pending" waits before it completes.
inline constexpr ConsoleSettingKey StorePendingSeconds{"console_store_pending_seconds", "3"};
// A TrueType/OpenType font with CJK glyphs; empty: ask fontconfig.
inline constexpr ConsoleSettingKey Font{"console_font", ""};
inline constexpr ConsoleSettingKey FontSize{"console_font_size", "18"};
// Longest wait of one scripted step for its callback, in seconds.
inline constexpr ConsoleSettingKey StepTimeout{"console_step_timeout", "30"};
// The in-process sandbox: its JSON config file ("": the built-in one) and database
// ("": the config file's, else console_sandbox.db in the data folder, so a later run
// still knows the orders and the store key of an earlier one; ":memory:" for none).
inline constexpr ConsoleSettingKey SandboxConfig{"console_sandbox_config", ""};
inline constexpr ConsoleSettingKey SandboxDb{"console_sandbox_db", ""};

// The value of a console setting: settings file / environment / Set(), else its default.
std::string Get(const ConsoleSettingKey& key);

}  // namespace ConsoleSettings
}  // namespace ORB::Demo
