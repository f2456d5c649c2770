// Discovery ("/batchlocate/") and the build-config collection ("/beta/sdk").
#include <orb/platform/Json.h>

#include "Core.h"

namespace orb::services::detail {

namespace {

// Answers with an entry for each requested name that is in ServedServices(). Other names are left
// out rather than refused, and a repeated name just writes the same entry again.
Json BatchLocate(Core& core, RequestContext& ctx) {
    // The client id travels in the query and in the form; they must agree.
    std::string query_cid = ctx.req.get_param_value("client_id");
    std::string cid = ctx.params.Required("client_id", 256);
    if (!query_cid.empty() && query_cid != cid) {
        throw HttpError(400, code::kBadParameter, "client_id of query and form differ");
    }
    if (!core.FindGame(cid)) throw HttpError(403, code::kUnknownClient, "unknown client id");
    std::string services = ctx.params.Required("services", 4096);
    ctx.params.Get("user", 256);

    Json servers = Json::object();
    for (const auto& name : SplitList(services, ',')) {
        for (const auto& served : ServedServices()) {
            if (name != served) continue;
            // With env "test" the service "gateway" gets the path "/test/gateway", and without an
            // env "/gateway".
            std::string prefix = ctx.env.empty() ? "" : "/" + ctx.env;
            servers[name] = {{"schema", "http"},
                             {"host", "127.0.0.1"},
                             {"https_port", std::to_string(core.port)},
                             {"path", prefix + "/" + name}};
        }
    }
    return {{"servers", servers}};
}

Json CollectBuildConfig(Core& core, RequestContext& ctx) {
    Json doc = ORB::JsonUtil::Parse(ctx.req.body);
    if (!doc.is_object()) {
        throw HttpError(400, code::kBadParameter, "body is not a JSON object");
    }
    std::int64_t id = 0;
    {
        // Both statements share one writer's lease because last_insert_rowid() belongs to the
        // connection; giving the lease back in between could let another insert change the id.
        auto lock = core.db->Lock();
        Database::Statement st(lock, "INSERT INTO build_reports(body, received_at) VALUES(?1, ?2)");
        // What is stored is the parsed document written out again, not the bytes that were
        // received.
        st.Bind(1, Dump(doc)).Bind(2, core.Now()).Run();
        Database::Statement last(lock, "SELECT last_insert_rowid()");
        last.Step();
        id = last.Int(0);
    }
    return {{"success", true}, {"id", id}};
}

}  // namespace

// Both routes leave the service name empty and are told apart by path.
std::vector<Route> DiscoveryRoutes() {
    return {
        {"POST", "", "/batchlocate/?", BatchLocate},
        {"POST", "", "/beta/sdk", CollectBuildConfig},
    };
}

}  // namespace orb::services::detail
