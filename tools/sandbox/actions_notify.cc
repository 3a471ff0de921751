// The notify module: triggers and their firings, templates, the session's
// preferences, deliveries, channels.

#include "handler.h"

#include <algorithm>
#include <cmath>

#include "rng.h"

namespace drova::sandbox {

namespace {

using SV = std::string_view;

}  // namespace

void addNotify(Handlers& h) {
  h["notify.trigger.getTriggers"] = [](Ctx& c) {
    return c.list(c.eq(c.data.Table("triggers"), "event", "event"));
  };
  h["notify.trigger.getTrigger"] = [](Ctx& c) {
    Reply fail;
    const Row* r = c.lookup("triggers", "id", "trigger", fail);
    return r ? JsonReply(*r) : fail;
  };
  h["notify.trigger.createTrigger"] = [](Ctx& c) {
    const Row& body = c.param("requestBody")->asObject();
    // The fields are tested in this order and only the first empty one is reported.
    for (SV field : {SV("name"), SV("event"), SV("channel")}) {
      if (textAt(body, field).empty()) {
        return ValidationPage("The 'requestBody." + std::string(field) + "' field is required.");
      }
    }
    auto [id, now] = c.created();
    // The caller's members are kept, except that _id and createdAt are overwritten. "enabled" gets
    // its default only when absent, so an explicit false survives.
    Row out = body;
    out["_id"] = id;
    if (!out.count("enabled")) out["enabled"] = true;
    out["createdAt"] = now;
    return JsonReply(out, 201);
  };
  h["notify.trigger.getFirings"] = [](Ctx& c) {
    Rows rows = c.eq(c.data.Table("firings"), "triggerId", "triggerId");
    // Newest first, comparing the ISO times as text. std::sort is not stable, so firings with
    // equal times come in no promised order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return textAt(a, "firedAt") > textAt(b, "firedAt");
    });
    return c.list(std::move(rows));
  };
  h["notify.template.getTemplates"] = [](Ctx& c) {
    return c.list(c.eq(c.data.Table("templates"), "channel", "channel"));
  };
  h["notify.template.render"] = [](Ctx& c) {
    Reply fail;
    const Row* t = c.lookup("templates", "templateId", "template", fail);
    if (!t) return fail;
    // Sample values that let a template render without any data; members of the caller's "data"
    // replace them key by key.
    Row values{{"title", "Exposed admin panel"}, {"severity", "high"},
               {"asset", "admin.acme-corp.com"}, {"count", "12"},
               {"link", "https://console.acme-corp.com/d/1"}, {"assignee", "ana.lima@acme-corp.com"},
               {"character", "ACME Corp"}, {"event", "detection.created"}};
    if (const json::Value* data = c.param("data"); data && data->isObject()) {
      for (const auto& [k, v] : data->asObject()) {
        // Values that are not strings are stored as their JSON text, so the number 3 fills a
        // placeholder as "3".
        values[k] = v.isString() ? v : json::Value(json::Write(v));
      }
    }
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("{{")) != std::string::npos;) {
        // In "[{{severity}}]" the opening braces are at 1 and the closing ones at 11, so the key
        // is the 8 characters from 3 and 12 characters are replaced, giving "[high]". The key is
        // not trimmed: spaces inside the braces belong to it. An opening without a closing pair
        // ends the loop and leaves the rest as written.
        size_t end = text.find("}}", at);
        if (end == std::string::npos) break;
        std::string key = text.substr(at + 2, end - at - 2);
        text.replace(at, end + 2 - at, textAt(values, key));
      }
      return text;
    };
    return JsonReply(Row{{"templateId", textAt(*t, "_id")},
                         {"channel", textAt(*t, "channel")},
                         {"subject", fill(textAt(*t, "subject"))},
                         {"body", fill(textAt(*t, "body"))}});
  };
  // Returns a reference into the session, so what the update handler writes is seen by later calls
  // that share the session. Defaults are filled in whenever the row is empty, which means an
  // update that comes before any get still starts from the full set.
  auto preferences = [](Ctx& c) -> Row& {
    Row& p = c.call.session.preferences;
    if (p.empty()) {
      p = Row{{"digest", "daily"},
              {"timezone", "UTC"},
              {"minSeverity", "medium"},
              {"channels", Row{{"email", true}, {"slack", true}, {"sms", false}, {"webhook", false}}},
              {"quietHours", Row{{"start", "22:00"}, {"end", "07:00"}}}};
    }
    return p;
  };
  h["notify.preference.get"] = [preferences](Ctx& c) { return JsonReply(preferences(c)); };
  h["notify.preference.update"] = [preferences](Ctx& c) {
    Row& p = preferences(c);
    // Merges top-level members only. A nested object is replaced whole: sending quietHours with
    // just a "start" leaves no "end".
    for (const auto& [k, v] : c.param("preferences")->asObject()) p[k] = v;
    return JsonReply(p);
  };
  h["notify.delivery.getDeliveries"] = [](Ctx& c) {
    Rows rows = c.eq(c.data.Table("deliveries"), "status", "status");
    // An absent or empty list lets every channel through. makeDeliveries gives each row a
    // "channel", so the lookup finds one.
    if (const json::Value* ch = c.param("channels"); ch && !ch->asArray().empty()) {
      std::erase_if(rows, [&](const Row& r) { return !contains(ch->asArray(), *At(r, "channel")); });
    }
    return c.list(std::move(rows));
  };
  h["notify.delivery.getStats"] = [](Ctx& c) -> Reply {
    std::optional<std::string> since = sinceParam(c.text("since"));
    if (!since) return ValidationPage(kSinceHelp);
    Row by_status, by_channel;
    size_t total = 0, failed = 0;
    for (const Row& r : c.data.Table("deliveries")) {
      if (textAt(r, "sentAt") < *since) continue;
      ++total;
      tally(by_status, textAt(r, "status"));
      tally(by_channel, textAt(r, "channel"));
      if (textAt(r, "status") == "failed") ++failed;
    }
    // The share of failures, rounded to three decimals: 2 of 30 gives 66.67, then 67, then 0.067.
    // With no deliveries in range the rate is 0.0.
    double rate = total ? std::round(1000.0 * static_cast<double>(failed) / static_cast<double>(total)) / 1000 : 0.0;
    return JsonReply(Row{{"since", *since},
                         {"total", count(total)},
                         {"byStatus", by_status},
                         {"byChannel", by_channel},
                         {"failureRate", rate}});
  };
  h["notify.channel.getChannels"] = [](Ctx& c) { return c.list(c.data.Table("channels")); };
}

}  // namespace drova::sandbox
