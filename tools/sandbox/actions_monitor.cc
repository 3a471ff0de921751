// The monitor module: assets (seen in the session's workspace), detections,
// incidents.

#include "handler.h"

#include <algorithm>
#include <cmath>

#include "rng.h"

namespace drova::sandbox {

namespace {

// The types that monitor.assets.create accepts. Its error message spells out the same five by
// hand, and makeAssets draws from its own list, so a new type touches all three.
const std::vector<std::string> kAssetTypes = {"domain", "subdomain", "ip", "certificate", "bucket"};

}  // namespace

void addMonitor(Handlers& h) {
  // Works on a copy of the table, because the seeded rows are shared and carry no "org"; the
  // member is filled in from the calling session's workspace.
  auto assets = [](Ctx& c) {
    Rows rows = c.data.Table("assets");
    for (Row& r : rows) r["org"] = c.call.session.workspace;
    return rows;
  };
  h["monitor.assets.getMany"] = [assets](Ctx& c) { return c.list(assets(c)); };
  h["monitor.assets.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* a = c.lookup("assets", "id", "asset", fail);
    if (!a) return fail;
    Row out = *a;
    out["org"] = c.call.session.workspace;
    // Detections are matched by the asset id copied into their nested "asset" object. With the
    // flag set, an asset without detections gets an empty array; without it the member is absent.
    if (c.flag("withDetections")) {
      json::Array det;
      for (const Row& d : c.data.Table("detections")) {
        if (textAt(d, "asset._id") == textAt(*a, "_id")) det.emplace_back(d);
      }
      out["detections"] = std::move(det);
    }
    return JsonReply(out);
  };
  h["monitor.assets.create"] = [](Ctx& c) {
    const Row& body = c.param("requestBody")->asObject();
    std::string name = textAt(body, "name"), type = textAt(body, "type");
    if (name.empty()) return ValidationPage("The 'requestBody.name' field is required.");
    if (std::find(kAssetTypes.begin(), kAssetTypes.end(), type) == kAssetTypes.end()) {
      return ValidationPage(
          "The 'requestBody.type' field must be one of: domain, subdomain, ip, certificate, bucket.");
    }
    auto [id, now] = c.created();
    // Starts from the caller's body and then overwrites: an _id, status, org, createdAt or
    // riskScore sent by the caller is replaced, while tags and other members stay as sent.
    Row out = body;
    out["_id"] = id;
    out["status"] = "active";
    out["org"] = c.call.session.workspace;
    out["createdAt"] = now;
    out["riskScore"] = 0;
    if (!out.count("tags")) out["tags"] = json::Array{};
    return JsonReply(out, 201);
  };
  h["monitor.detections.getMany"] = [](Ctx& c) { return c.list(c.data.Table("detections")); };
  h["monitor.detections.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* d = c.lookup("detections", "id", "detection", fail);
    return d ? JsonReply(*d) : fail;
  };
  h["monitor.incidents.getMany"] = [](Ctx& c) { return c.list(c.data.Table("incidents")); };
  h["monitor.incidents.getOne"] = [](Ctx& c) {
    Reply fail;
    const Row* d = c.lookup("incidents", "id", "incident", fail);
    return d ? JsonReply(*d) : fail;
  };
  h["monitor.incidents.getStats"] = [](Ctx& c) -> Reply {
    std::optional<std::string> since = sinceParam(c.text("since"));
    if (!since) return ValidationPage(kSinceHelp);
    Row by_severity, by_status;
    size_t total = 0, open = 0, closed = 0;
    double hours = 0;
    for (const Row& r : c.data.Table("incidents")) {
      // The times are compared as text, which gives time order only while both sides share one
      // fixed-width ISO format. An incident opened exactly at the limit is counted.
      if (textAt(r, "openedAt") < *since) continue;
      ++total;
      tally(by_severity, textAt(r, "severity"));
      tally(by_status, textAt(r, "status"));
      // "Open" here means not closed, so investigating and contained incidents count too. The
      // closed counter goes by closedAt instead and serves only as the divisor of the mean.
      if (textAt(r, "status") != "closed") ++open;
      if (!textAt(r, "closedAt").empty()) {
        ++closed;
        hours += static_cast<double>(parseIso(textAt(r, "closedAt")) - parseIso(textAt(r, "openedAt"))) / 3600;
      }
    }
    // The mean is rounded to one decimal: 7.26 hours becomes 72.6, then 73, then 7.3. With nothing
    // closed it is 0.0, which avoids dividing by zero.
    return JsonReply(Row{{"since", *since},
                         {"total", count(total)},
                         {"open", count(open)},
                         {"bySeverity", by_severity},
                         {"byStatus", by_status},
                         {"meanHoursToClose", closed ? std::round(hours / static_cast<double>(closed) * 10) / 10 : 0.0}});
  };
}

}  // namespace drova::sandbox
