#pragma once
// The SDK's settings, each with its built-in default (the README's settings table).
// Code reads a setting only through one of these keys:
//
//   Settings::Instance().Get(SettingKeys::ChatServerAddress)
//
// Host names use the reserved ".example" domain: nothing reaches a real service until
// a game or the demo points the SDK somewhere.
#include <orb/platform/Settings.h>

namespace ORB::SettingKeys {

// Discovery base URL per environment: gold's own, the others from the template
// ("{env}" replaced) unless set.
inline constexpr SettingKey DiscoveryUrlGold{"discovery_url_gold", "https://locate.orb.example"};
inline constexpr SettingKey DiscoveryUrlTemplate{"discovery_url_template",
                                                 "https://locate-{env}.orb.example"};
inline constexpr SettingKey DiscoveryUrlBeta{"discovery_url_beta", ""};
inline constexpr SettingKey DiscoveryUrlDev{"discovery_url_dev", ""};
// The fallback API domain per environment.
inline constexpr SettingKey DefaultApiDomainGold{"default_api_domain_gold", "orb.example"};
inline constexpr SettingKey DefaultApiDomainBeta{"default_api_domain_beta", "beta.orb.example"};
inline constexpr SettingKey DefaultApiDomainDev{"default_api_domain_dev", "dev.orb.example"};
// The discovery answer's key for the chat server entry (31 characters), and the host
// used without one.
inline constexpr SettingKey ChatServerKey{"chat_server_key", "chat-server.service.orb.example"};
inline constexpr SettingKey ChatServerAddress{"chat_server_address", "chat.orb.example"};
inline constexpr SettingKey BuildConfigUrl{"build_config_url", "https://collect.orb.example/beta/sdk"};
inline constexpr SettingKey AnonymousFallbackPassword{"anonymous_fallback_password", "580947"};
// A CA bundle file for private certificate authorities; empty: the system store.
inline constexpr SettingKey CaBundle{"ca_bundle", ""};
// The desktop host's data folder; empty: one per program under $XDG_DATA_HOME/orb.
inline constexpr SettingKey DataDir{"data_dir", ""};
// The JSON reader's nesting bound (the text of JsonUtil::kDefaultMaxDepth).
inline constexpr SettingKey JsonMaxDepth{"json_max_depth", "128"};
// Largest buffered HTTP response body accepted, in bytes (8 MiB).
inline constexpr SettingKey HttpMaxResponseBytes{"http_max_response_bytes", "8388608"};
// The desktop sandbox store: its signing key (empty: one made for the run), products,
// package name, what a purchase does and how long a pending one waits.
inline constexpr SettingKey SandboxStoreKeyFile{"sandbox_store_key_file", ""};
inline constexpr SettingKey SandboxStoreProductsFile{"sandbox_store_products_file", ""};
inline constexpr SettingKey SandboxStorePackageName{"sandbox_store_package_name", "com.orb.demo"};
inline constexpr SettingKey SandboxStoreOutcome{"sandbox_store_outcome", "approve"};
inline constexpr SettingKey SandboxStorePendingSeconds{"sandbox_store_pending_seconds", "10"};
// The seed of this game's retry jitter (a decimal number); empty: a random one per process.
inline constexpr SettingKey RetryJitterSeed{"retry_jitter_seed", ""};

}  // namespace ORB::SettingKeys
