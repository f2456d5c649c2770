/*
 * Runs the sandbox's local HTTP server and the methods that inspect and steer it. Start opens the
 * database, loads or makes the keys, and builds a Router and an HttpFront over it. Each routed
 * request first meets PreRoute, which counts it and applies any armed fault, and then a handler.
 * The admin routes mostly call the same public methods a test calls in-process. life_mu covers
 * starting, stopping and use of the database by those methods, while mu covers faults, counters
 * and the clock. Stop lets the server threads finish before it frees what they use.
 */
#include "orb/services/Sandbox.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <orb/platform/Json.h>

#include "Accounts.h"
#include "Core.h"
#include "HttpFront.h"
#include "Router.h"

namespace orb::services {

namespace detail {
Fault FaultFromJson(const nlohmann::json& j);
Ban BanFromJson(const nlohmann::json& j);
}  // namespace detail

using detail::Database;
using detail::Json;

namespace {

// These names are stored in the `kind` column of bans, and RemoveBan matches on them, so changing
// one would leave older rows unreachable.
const char* BanKindName(BanKind kind) {
    return kind == BanKind::Device ? "device" : "account";
}

bool IsLoopback(const std::string& addr) {
    return addr == "::1" || addr.rfind("127.", 0) == 0 || addr.rfind("::ffff:127.", 0) == 0;
}

void SetJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(detail::Dump(body), "application/json");
}

// Declared early for RefuseOverloaded. The default for `extra` stands here because it may be given
// only once.
Json ErrorJson(const std::string& code, const std::string& msg, const Json& extra = Json::object());

// Past the overload bound: nothing of the request is done.
void RefuseOverloaded(detail::Core& core, httplib::Response& res) {
    res.set_header("Retry-After", std::to_string(core.overload.RetryAfterSeconds()));
    SetJson(res, 503, ErrorJson(detail::code::kInternal, "overloaded, try again later"));
}

Json ErrorJson(const std::string& code, const std::string& msg, const Json& extra) {
    Json j;
    j["error_code"] = code;
    j["error_msg"] = msg;
    // Copied last, so a key in `extra` replaces a standard field of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    return j;
}

}  // namespace

struct Sandbox::Impl {
    // Members are built in declaration order, so config is ready when core and faults read it. The
    // clock callback locks mu, which is built after core, so it may be called only once Impl is
    // complete.
    explicit Impl(SandboxConfig c)
        : config(std::move(c)), core(config, [this] { return Now(); }), faults(config.faults) {
        core.token_lifetime = static_cast<std::int64_t>(config.token_lifetime.count());
        core.verify_pending = config.verify_pending;
        core.overload.Set(config.max_concurrent_requests, config.overload_retry_after_seconds);
    }

    // A fixed time wins over the offset. Locks mu, which is not recursive, so it must not be
    // called with mu held.
    std::int64_t Now() const {
        std::lock_guard<std::mutex> g(mu);
        if (fixed_now) return *fixed_now;
        auto sys = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        return static_cast<std::int64_t>(sys) + offset;
    }

    // Counts the request, then applies the first fault armed for its path.
    detail::Router::Early PreRoute(const httplib::Request& req, httplib::Response& res) {
        // A copy, so that the delay and the answer below need neither the lock nor the list entry,
        // which may be erased.
        Fault fault;
        {
            std::lock_guard<std::mutex> g(mu);
            // Counted before anything else, so requests that are faulted, refused or match no
            // route are included. The key is the decoded path with any environment prefix, so
            // "/beta/x" and "/x" are counted apart.
            ++counters[req.path];
            auto it = faults.begin();
            while (it != faults.end() && !(it->path == req.path && it->count != 0)) ++it;
            if (it == faults.end()) return detail::Router::Early::Unhandled;
            fault = *it;
            // A negative count never runs out, and 0 is skipped by the search above. With a count
            // of 2, the first request leaves 1, and the second leaves 0 and erases the fault.
            if (it->count > 0 && --it->count == 0) faults.erase(it);
        }
        // A faulted request is work too: a delayed one holds its place under the bound.
        std::optional<detail::OverloadGate::Slot> slot = core.overload.TryEnter();
        // The fault's count has already gone down by now, so a request refused here still uses up
        // one of its turns.
        if (!slot) {
            RefuseOverloaded(core, res);
            return detail::Router::Early::Answered;
        }
        if (fault.delay_ms > 0) {
            // wait_for releases mu while it waits, so other requests and the inspection methods go
            // on. Stop sets `stopping` and wakes it, so a long delay does not hold up shutdown.
            std::unique_lock<std::mutex> l(mu);
            stop_cv.wait_for(l, std::chrono::milliseconds(fault.delay_ms), [this] { return stopping; });
        }
        // Comes before the status check, so a fault that has both drops the connection. Router
        // writes the head from this status and content type, then cuts the body short.
        if (fault.drop_connection) {
            res.status = 200;
            res.set_header("Content-Type", fault.content_type);
            return detail::Router::Early::CutOff;
        }
        if (fault.status > 0) {
            res.status = fault.status;
            if (!fault.retry_after.empty()) res.set_header("Retry-After", fault.retry_after);
            res.set_content(fault.body, fault.content_type);
            return detail::Router::Early::Answered;
        }
        // A fault with only a delay ends here, and the request goes on to its real handler.
        return detail::Router::Early::Unhandled;
    }

    void AddRoutes(detail::Router& router);
    void AddAdminRoutes(detail::Router& router, Sandbox& self);

    SandboxConfig config;
    detail::Core core;

    // Start takes this while holding life_mu, so code that holds mu must never wait for life_mu.
    mutable std::mutex mu;  // faults, counters, clock, stopping
    std::vector<Fault> faults;
    std::map<std::string, std::uint64_t> counters;
    std::optional<std::int64_t> fixed_now;
    std::int64_t offset = 0;
    bool stopping = false;
    std::condition_variable stop_cv;

    mutable std::mutex life_mu;  // start/stop against in-process inspection
    std::unique_ptr<detail::Router> router;
    std::unique_ptr<detail::HttpFront> front;
    // Atomic so that Running() can read it without life_mu, which Start holds for its whole
    // length.
    std::atomic<bool> running{false};
    int port = 0;
    // Set only when the sandbox made its own key pair. With a configured public key it stays empty
    // and StoreKey() throws.
    std::optional<TestStoreKey> generated_key;
    // The key given to SetStorePublicKey, kept here so that a later Start prefers it to the
    // configured one.
    std::string store_key_override;
};

void Sandbox::Impl::AddRoutes(detail::Router& router) {
    std::vector<detail::Route> routes;
    for (auto* part :
         {&detail::DiscoveryRoutes, &detail::AccountRoutes, &detail::GatewayRoutes, &detail::PayRoutes}) {
        auto r = (*part)();
        routes.insert(routes.end(), r.begin(), r.end());
    }
    for (const auto& route : routes) {
        // An optional environment prefix ("/beta/auth2/...") selects whose client key is valid.
        std::string pattern = std::string("(?:/(gold|beta|dev))?") +
                              (route.service[0] ? std::string("/") + route.service : std::string()) +
                              route.path;
        auto handler = route.handler;
        // Points into Impl, which outlives the router: Stop, also called by the destructor, frees
        // the router first.
        detail::Core* core_ptr = &core;
        detail::Router::Handler h = [core_ptr, handler](const httplib::Request& req, httplib::Response& res) {
            // Held in a local for the whole handler call, so the request counts against the bound
            // until its answer is filled.
            const std::optional<detail::OverloadGate::Slot> slot = core_ptr->overload.TryEnter();
            if (!slot) {
                RefuseOverloaded(*core_ptr, res);
                return;
            }
            try {
                // The environment prefix is group 1 and is empty when the path has none. Groups in
                // a route's own path therefore count from 2.
                std::string env = req.matches.size() > 1 ? req.matches[1].str() : std::string();
                // 200 is only the start value: a handler can change ctx.status, which is read
                // after it returns.
                detail::RequestContext ctx{req, detail::Params(req), env, 200};
                Json body = handler(*core_ptr, ctx);
                SetJson(res, ctx.status, body);
            } catch (const detail::HttpError& e) {
                SetJson(res, e.status, ErrorJson(e.code, e.msg, e.extra));
            } catch (const std::exception&) {
                // The exception's text is kept from the client, unlike in the admin routes, which
                // send it back.
                SetJson(res, 500, ErrorJson(detail::code::kInternal, "internal error"));
            }
        };
        // Any method other than GET is registered as POST.
        if (std::string(route.method) == "GET")
            router.Get(pattern, h);
        else
            router.Post(pattern, h);
    }
}

void Sandbox::Impl::AddAdminRoutes(detail::Router& router, Sandbox& self) {
    using Fn = std::function<Json(const Json&)>;
    // Wraps an admin action with the loopback check, the JSON parsing and the error answers, so
    // each action below only takes a body and returns one. Whatever std::exception an action
    // throws, such as for a missing key, becomes a 400 with its message.
    auto admin = [](Fn fn) {
        return [fn](const httplib::Request& req, httplib::Response& res) {
            if (!IsLoopback(req.remote_addr)) {
                SetJson(res, 403, ErrorJson(detail::code::kForbidden, "admin is loopback only"));
                return;
            }
            // An empty body counts as {}, so GET and DELETE calls need not send one.
            Json body = req.body.empty() ? Json::object() : ORB::JsonUtil::Parse(req.body);
            if (body.is_discarded()) {
                SetJson(res, 400, ErrorJson(detail::code::kBadParameter, "body is not JSON"));
                return;
            }
            try {
                SetJson(res, 200, fn(body));
            } catch (const std::exception& e) {
                SetJson(res, 400, ErrorJson(detail::code::kBadParameter, e.what()));
            }
        };
    };
    Sandbox* s = &self;
    router.Post("/admin/faults", admin([s](const Json& b) {
                    if (b.is_array()) {
                        // Faults are added one by one, so if a later element is refused, those
                        // before it stay armed.
                        for (const auto& f : b) s->AddFault(detail::FaultFromJson(f));
                    } else {
                        s->AddFault(detail::FaultFromJson(b));
                    }
                    return Json{{"success", true}};
                }));
    router.Delete("/admin/faults", admin([s](const Json&) {
                      s->ClearFaults();
                      return Json{{"success", true}};
                  }));
    router.Post("/admin/bans", admin([s](const Json& b) {
                    s->AddBan(detail::BanFromJson(b));
                    return Json{{"success", true}};
                }));
    router.Delete("/admin/bans", admin([s](const Json& b) {
                      // Takes the same JSON as adding a ban, but only the kind and the value
                      // decide which one goes.
                      Ban ban = detail::BanFromJson(b);
                      s->RemoveBan(ban.kind, ban.value);
                      return Json{{"success", true}};
                  }));
    router.Post("/admin/overload", admin([s](const Json& b) {
                    // The bound is required, while the retry time falls back to 30 seconds.
                    s->SetOverload(b.at("max_concurrent_requests").get<int>(),
                                   b.value("retry_after_seconds", 30));
                    return Json{{"success", true}};
                }));
    router.Post("/admin/verify_pending", admin([s](const Json& b) {
                    s->SetVerifyPending(detail::RequireInteger<int>(b.at("count"), "count"));
                    return Json{{"success", true}};
                }));
    router.Get("/admin/counters", admin([s](const Json&) {
                   Json j = Json::object();
                   for (const auto& [path, n] : s->RequestCounts()) j[path] = n;
                   return j;
               }));
    router.Delete("/admin/counters", admin([s](const Json&) {
                      s->ResetRequestCounts();
                      return Json{{"success", true}};
                  }));
    router.Get("/admin/clock", admin([s](const Json&) { return Json{{"now", s->Now()}}; }));
    router.Post("/admin/clock", admin([s](const Json& b) {
                    // The three keys apply in this order. {"now": 1000, "advance": 60} ends at
                    // 1060, while "system": true undoes both and goes back to the real clock.
                    if (b.contains("now"))
                        s->SetNow(detail::RequireInteger<std::int64_t>(b.at("now"), "now"));
                    if (b.contains("advance"))
                        s->AdvanceClock(std::chrono::seconds(
                            detail::RequireInteger<std::int64_t>(b.at("advance"), "advance")));
                    if (b.value("system", false)) s->UseSystemClock();
                    return Json{{"now", s->Now()}};
                }));
    router.Post("/admin/token_lifetime", admin([s](const Json& b) {
                    auto seconds = detail::RequireInteger<std::int64_t>(b.at("seconds"), "seconds");
                    // Thrown rather than answered here: the wrapper turns it into a 400 with this
                    // text.
                    if (seconds < 1) throw std::invalid_argument("seconds must be positive");
                    s->SetTokenLifetime(std::chrono::seconds(seconds));
                    return Json{{"success", true}};
                }));
    // A desktop sandbox store pointed at this sandbox (through discovery's "pay2") asks
    // here, once, for the game's products and the key to sign purchases with, so that
    // what it sells verifies here. Loopback only: the key is a test key, but a key.
    const Impl* impl = this;
    // Not wrapped in `admin`, which passes on only the body: this one needs the query's client_id
    // and its own error codes. The prefix group does not capture, as the environment makes no
    // difference here.
    router.Get(R"((?:/(?:gold|beta|dev))?/pay2/test_store)", [s, impl](const httplib::Request& req,
                                                                       httplib::Response& res) {
        if (!IsLoopback(req.remote_addr)) {
            SetJson(res, 403, ErrorJson(detail::code::kForbidden, "the test store is loopback only"));
            return;
        }
        const std::string client_id = req.get_param_value("client_id");
        // Points into config.games, which is not changed after construction, so no lock is needed.
        const GameConfig* game = nullptr;
        for (const auto& g : impl->config.games) {
            if (g.ClientId() == client_id) game = &g;
        }
        if (!game) {
            SetJson(res, 403, ErrorJson(detail::code::kUnknownClient, "unknown client_id"));
            return;
        }
        Json products = Json::array();
        for (const Product& p : game->products) {
            products.push_back({{"product_id", p.product_id},
                                {"cp_product", p.cp_product},
                                {"provider", p.provider},
                                {"title", p.title},
                                {"price", p.price},
                                {"currency", p.currency}});
        }
        Json body = {{"client_id", client_id}, {"products", products}};
        // StoreKey() throws logic_error when there is no generated key. Catching it here sends a
        // null key along with the products instead of failing the request.
        try {
            body["store_signing_key"] = s->StoreKey().PrivateKeyPem();
        } catch (const std::logic_error&) {
            // Verification uses a configured public key whose private half is
            // not here: the store must be given it (sandbox_store_key_file).
            body["store_signing_key"] = nullptr;
        }
        SetJson(res, 200, body);
    });
    // The pattern limits an id to 64 plain characters; anything else matches no route and gets
    // 404. There is no environment group here, so the id is group 1.
    router.Get(R"(/admin/orders/([A-Za-z0-9_.-]{1,64}))",
               [s](const httplib::Request& req, httplib::Response& res) {
                   if (!IsLoopback(req.remote_addr)) {
                       SetJson(res, 403, ErrorJson(detail::code::kForbidden, "admin is loopback only"));
                       return;
                   }
                   auto o = s->FindOrder(req.matches[1].str());
                   if (!o) {
                       SetJson(res, 404, ErrorJson(detail::code::kUnknownOrder, "no such order"));
                       return;
                   }
                   SetJson(res, 200,
                           Json{{"order_id", o->order_id},
                                {"account_id", o->account_id},
                                {"character_id", o->character_id},
                                {"server_id", o->server_id},
                                {"provider", o->provider},
                                {"product_id", o->product_id},
                                {"cp_product", o->cp_product},
                                {"status", o->status},
                                {"reason", o->reason},
                                {"quantity", o->quantity},
                                {"created_at", o->created_at},
                                {"paid_at", o->paid_at},
                                {"grant_count", o->grant_count}});
               });
}

Sandbox::Sandbox(SandboxConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    // Without any games, the test store route would know no client_id.
    if (impl_->config.games.empty()) impl_->config.games = SandboxConfig::Default().games;
}

Sandbox::~Sandbox() {
    Stop();
}

void Sandbox::Start() {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    // A second Start while running does nothing; after Stop it starts afresh.
    if (impl_->running) return;
    Impl& m = *impl_;
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, so at least two threads are used when the number is not
    // configured.
    int sign_in_threads = m.config.sign_in_threads > 0 ? m.config.sign_in_threads : std::max(2, cores);
    // A connection per server thread, a few for in-process inspection.
    auto db = std::make_unique<Database>(
        m.config.db_path, static_cast<std::size_t>(m.config.worker_threads + sign_in_threads + 4));
    {
        auto lock = db->Lock();
        // Reads a value from the meta table, or makes and stores it the first time. This is what
        // keeps the token secret and the store key the same when a database file is opened again.
        auto meta = [&](const char* key, const std::function<std::string()>& make) {
            Database::Statement get(lock, "SELECT value FROM meta WHERE key = ?1");
            get.Bind(1, std::string(key));
            if (get.Step()) return get.Blob(0);
            std::string value = make();
            Database::Statement put(lock, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
            put.Bind(1, std::string(key)).BindBlob(2, value).Run();
            return value;
        };
        m.core.tokens =
            std::make_unique<detail::Tokens>(meta("jwt_secret", [] { return detail::RandomBytes(32); }));
        // The order of preference is the key set by SetStorePublicKey, then the configured one,
        // then a generated pair.
        std::string configured =
            !m.store_key_override.empty() ? m.store_key_override : m.config.store_public_key;
        if (!configured.empty()) {
            m.core.SetStoreKey(std::make_shared<detail::PublicKey>(configured));
        } else {
            std::string pem =
                meta("store_private_key", [] { return TestStoreKey::Generate().PrivateKeyPem(); });
            // The private half is kept, so that StoreKey() and the test store route can hand it
            // out for signing.
            m.generated_key = TestStoreKey::FromPrivateKeyPem(pem);
            m.core.SetStoreKey(std::make_shared<detail::PublicKey>(m.generated_key->PublicKeyPem()));
        }
        for (const auto& ban : m.config.bans) {
            Database::Statement st(lock,
                                   "INSERT OR REPLACE INTO bans(kind, value, error_msg) VALUES(?1, ?2, ?3)");
            st.Bind(1, std::string(BanKindName(ban.kind))).Bind(2, ban.value).Bind(3, ban.error_msg).Run();
        }
    }
    // Must be in place before front->Start(), because handlers use it as soon as requests come in.
    m.core.db = std::move(db);

    // Router calls this for any status of 400 or more with an empty body: its own 404, 400 and
    // 500, and also an armed fault that has a status but no body. 404 and 413 are tested before
    // the general < 500 case, which would otherwise take them.
    auto router = std::make_unique<detail::Router>([](httplib::Response& res) {
        const char* c = res.status == 404   ? detail::code::kNotFound
                        : res.status == 413 ? detail::code::kTooLarge
                        : res.status < 500  ? detail::code::kBadParameter
                                            : detail::code::kInternal;
        const char* msg = res.status == 404   ? "not found"
                          : res.status == 413 ? "payload too large"
                          : res.status < 500  ? "bad request"
                                              : "internal error";
        res.set_content(detail::Dump(ErrorJson(c, msg)), "application/json");
    });
    // Capturing m by reference is sound because Stop frees the router before Impl goes.
    router->SetPreRouting(
        [&m](const httplib::Request& req, httplib::Response& res) { return m.PreRoute(req, res); });
    std::function<void(const std::string&)> log = m.config.log;
    if (log) {
        router->SetLogger([log](const httplib::Request& req, const httplib::Response& res) {
            log(req.method + " " + req.path + " " + std::to_string(res.status));
        });
    }
    m.AddRoutes(*router);
    m.AddAdminRoutes(*router, *this);

    detail::FrontLimits limits;
    // max_request_line is not set from the config, so it keeps its default of 8192.
    limits.reader.max_body_bytes = m.config.max_body_bytes;
    limits.reader.max_header_bytes = m.config.max_header_bytes;
    limits.reader.max_header_count = m.config.max_header_count;
    limits.max_connections = m.config.max_connections;
    limits.request_timeout = std::chrono::seconds(m.config.request_timeout_seconds);
    limits.keep_alive = std::chrono::seconds(m.config.keep_alive_seconds);
    limits.write_timeout = std::chrono::seconds(5);
    limits.workers = m.config.worker_threads;
    limits.sign_in_workers = sign_in_threads;
    // A raw pointer stays valid when the unique_ptr is moved into m.router below, since the Router
    // itself does not move. It does require the front to be gone before the router.
    const detail::Router* routes = router.get();
    auto front = std::make_unique<detail::HttpFront>(
        limits, [routes](const detail::FrontRequest& req) { return routes->Handle(req); },
        detail::IsSignInPath,
        [log](const std::string& method, const std::string& path, int status) {
            if (log)
                log((method.empty() ? "-" : method) + " " + (path.empty() ? "-" : path) + " " +
                    std::to_string(status));
        });
    // The returned port is the one stored and put into URLs, not the one from the config.
    int port = front->Bind(m.config.port);
    if (port <= 0) {
        // Without a database the inspection methods report "not started" again, as before this
        // call.
        m.core.db.reset();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m.config.port));
    }
    // Both ports are set before the server threads start, so no handler can see an old value.
    m.port = port;
    m.core.port = port;
    {
        std::lock_guard<std::mutex> g(m.mu);
        // Still true after an earlier Stop; left so, every fault delay would end at once.
        m.stopping = false;
    }
    front->Start();
    m.router = std::move(router);
    m.front = std::move(front);
    // Set last, so that if anything above throws, Stop has nothing to do and Start can be called
    // again.
    m.running = true;
}

void Sandbox::Stop() {
    Impl& m = *impl_;
    std::unique_ptr<detail::Router> router;
    std::unique_ptr<detail::HttpFront> front;
    {
        std::lock_guard<std::mutex> life(m.life_mu);
        // A second call, or a destructor after an explicit Stop, ends here. A call made while
        // another thread is still stopping also returns at once, without waiting for it.
        if (!m.running) return;
        m.running = false;
        // Taking both out under the lock leaves this call their sole owner, so they can be shut
        // down after it is released.
        router = std::move(m.router);
        front = std::move(m.front);
    }
    {
        std::lock_guard<std::mutex> g(m.mu);
        // Set under mu, or a delay that has just tested the flag and is about to wait could miss
        // the notification.
        m.stopping = true;
    }
    m.stop_cv.notify_all();
    // Handlers may call back into the inspection methods, so no lock is held
    // while the server threads finish.
    front->Stop();
    // The front goes before the router because its callback holds a raw pointer to it.
    front.reset();
    router.reset();
    std::lock_guard<std::mutex> life(m.life_mu);
    // Freed only now, since handlers may use them until front->Stop() returns. An inspection call
    // that already holds life_mu finishes first, and later ones find no database and throw.
    m.core.db.reset();
    m.core.tokens.reset();
}

bool Sandbox::Running() const {
    return impl_->running;
}
int Sandbox::Port() const {
    return impl_->port;
}
std::string Sandbox::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string Sandbox::DiscoveryUrl(const std::string& env) const {
    return env.empty() ? BaseUrl() : BaseUrl() + "/" + env;
}

std::string Sandbox::ServiceUrl(const std::string& service) const {
    return BaseUrl() + "/" + service;
}

// PreRoute takes the first armed fault for a path, so several on one path act in the order they
// were added, each once the one before is used up.
void Sandbox::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->faults.push_back(fault);
}

void Sandbox::ClearFaults() {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->faults.clear();
}

void Sandbox::AddBan(const Ban& ban) {
    // Keeps Stop from freeing the database while the statement runs. The same holds for the other
    // methods below that read core.db.
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->core.db) throw std::logic_error("the sandbox is not started");
    auto lock = impl_->core.db->Lock();
    Database::Statement st(lock, "INSERT OR REPLACE INTO bans(kind, value, error_msg) VALUES(?1, ?2, ?3)");
    st.Bind(1, std::string(BanKindName(ban.kind))).Bind(2, ban.value).Bind(3, ban.error_msg).Run();
}

void Sandbox::RemoveBan(BanKind kind, const std::string& value) {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->core.db) throw std::logic_error("the sandbox is not started");
    auto lock = impl_->core.db->Lock();
    Database::Statement st(lock, "DELETE FROM bans WHERE kind = ?1 AND value = ?2");
    st.Bind(1, std::string(BanKindName(kind))).Bind(2, value).Run();
}

void Sandbox::SetOverload(int max_concurrent_requests, int retry_after_seconds) {
    impl_->core.overload.Set(max_concurrent_requests, retry_after_seconds);
}

std::uint64_t Sandbox::OverloadRefusals() const {
    return impl_->core.overload.Refused();
}

int Sandbox::RequestsInFlight() const {
    return impl_->core.overload.InFlight();
}

void Sandbox::SetVerifyPending(int count) {
    // A negative count is taken as 0.
    impl_->core.verify_pending = count < 0 ? 0 : count;
}

std::uint64_t Sandbox::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    // find rather than operator[], which would add an entry for a path that was never requested.
    auto it = impl_->counters.find(path);
    return it == impl_->counters.end() ? 0 : it->second;
}

std::map<std::string, std::uint64_t> Sandbox::RequestCounts() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->counters;
}

void Sandbox::ResetRequestCounts() {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->counters.clear();
}

std::int64_t Sandbox::Now() const {
    return impl_->Now();
}

// Freezes the clock: time then moves only through AdvanceClock or another SetNow, until
// UseSystemClock.
void Sandbox::SetNow(std::int64_t unix_seconds) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->fixed_now = unix_seconds;
}

// Moves a fixed time directly, so 1000 advanced by 60 becomes 1060. On the system clock it adds to
// the offset, so repeated calls sum up and time keeps running.
void Sandbox::AdvanceClock(std::chrono::seconds by) {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->fixed_now)
        *impl_->fixed_now += by.count();
    else
        impl_->offset += by.count();
}

void Sandbox::UseSystemClock() {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->fixed_now.reset();
    // Cleared too, or an advance made before SetNow would come back once the fixed time is gone.
    impl_->offset = 0;
}

void Sandbox::SetTokenLifetime(std::chrono::seconds lifetime) {
    impl_->core.token_lifetime = static_cast<std::int64_t>(lifetime.count());
}

TestStoreKey Sandbox::StoreKey() const {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->generated_key) {
        throw std::logic_error("no sandbox store key (not started, or a store public key is configured)");
    }
    return *impl_->generated_key;
}

void Sandbox::SetStorePublicKey(const std::string& key) {
    // Parsed before the lock and before any change, so if the key is rejected with an exception
    // the old one stays in use.
    auto parsed = std::make_shared<detail::PublicKey>(key);
    std::lock_guard<std::mutex> life(impl_->life_mu);
    impl_->store_key_override = key;
    // The generated private key no longer fits what purchases are verified with, so StoreKey()
    // throws from here on and the test store route sends null.
    impl_->generated_key.reset();
    impl_->core.SetStoreKey(parsed);
}

namespace {

// The columns ReadOrder() takes, in its order.
constexpr const char* kOrderColumns =
    "SELECT order_id, account_id, character_id, server_id, provider, product_id, cp_product, status, "
    "reason, quantity, created_at, paid_at, (SELECT COUNT(*) FROM grants g WHERE g.order_id = o.order_id) "
    "FROM orders o ";

// Reads by position, so the indexes must follow kOrderColumns exactly, and a column put in the
// middle shifts all those after it. The last one is the subquery that counts the order's grants.
OrderRecord ReadOrder(Database::Statement& st) {
    OrderRecord r;
    r.order_id = st.Text(0);
    // Stored as an integer but handed out as text; OrdersOf parses it back.
    r.account_id = std::to_string(st.Int(1));
    r.character_id = st.Text(2);
    r.server_id = st.Text(3);
    r.provider = st.Text(4);
    r.product_id = st.Text(5);
    r.cp_product = st.Text(6);
    r.status = st.Text(7);
    r.reason = st.Text(8);
    r.quantity = st.Int(9);
    r.created_at = st.Int(10);
    r.paid_at = st.Int(11);
    r.grant_count = static_cast<int>(st.Int(12));
    return r;
}

}  // namespace

std::optional<OrderRecord> Sandbox::FindOrder(const std::string& order_id) const {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->core.db) throw std::logic_error("the sandbox is not started");
    auto lock = impl_->core.db->Read();
    const std::string sql = std::string(kOrderColumns) + "WHERE order_id = ?1";
    Database::Statement st(lock, sql.c_str());
    st.Bind(1, order_id);
    // An unknown id gives an empty result, whereas a sandbox that is not started throws.
    if (!st.Step()) return std::nullopt;
    return ReadOrder(st);
}

std::vector<OrderRecord> Sandbox::OrdersOf(const std::string& account_id) const {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->core.db) throw std::logic_error("the sandbox is not started");
    const std::optional<std::int64_t> account = detail::ParseInt(account_id);
    // An account id that is not a number cannot match a row, so the answer is an empty list and
    // not an error.
    if (!account) return {};
    auto lock = impl_->core.db->Read();
    // rowid: the order they were made in, also within one second.
    const std::string sql = std::string(kOrderColumns) + "WHERE account_id = ?1 ORDER BY o.rowid";
    Database::Statement st(lock, sql.c_str());
    st.Bind(1, *account);
    std::vector<OrderRecord> out;
    while (st.Step()) out.push_back(ReadOrder(st));
    return out;
}

std::vector<std::string> Sandbox::BuildReports() const {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    if (!impl_->core.db) throw std::logic_error("the sandbox is not started");
    auto lock = impl_->core.db->Read();
    Database::Statement st(lock, "SELECT body FROM build_reports ORDER BY id");
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

// The reference is valid as long as the Sandbox. It holds what was asked for at construction, so
// the port in use comes from Port(), and changes such as SetTokenLifetime do not show here.
const SandboxConfig& Sandbox::Config() const {
    return impl_->config;
}

}  // namespace orb::services
