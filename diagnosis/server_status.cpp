/*
 * Fetches the servers' status document over HTTP and turns it into a ServerHealth. Each failure
 * returns at once with `statusRead` still false and exactly one note, in order: the fetch itself,
 * a status other than 200, then a body the document reader rejects.
 */
#include "diagnosis/server_status.h"

#include "linksurvey_config.h"
#include "platform/http_get.h"
#include "wire/status_document.h"

namespace diagnosis {

ServerHealth FetchServerHealth(const std::string& url, std::vector<std::string>& notes) {
    ServerHealth health;
    platform::HttpFetchOptions options;
    options.userAgent = LINKSURVEY_PRODUCT_NAME "/" LINKSURVEY_VERSION;
    options.connectTimeoutMs = 3000;
    options.totalTimeoutMs = 4000;
    // The body limit is the document reader's own bound, kMaxDocumentSize, so the fetch and the
    // parse agree on how large a document may be.
    options.maxBodyBytes = service_status::kMaxDocumentSize;
    platform::HttpAnswer answer;
    std::string why;
    if (!platform::HttpFetch(url, options, &answer, &why)) {
        notes.push_back("the status document at " + url + " could not be fetched: " + why);
        return health;
    }
    if (answer.status != 200) {
        notes.push_back("the status document at " + url + " was answered with status " +
                        std::to_string(answer.status));
        return health;
    }
    const service_status::ParsedDocument parsed = service_status::ParseDocument(answer.body);
    if (parsed.error != service_status::DocumentError::None) {
        notes.push_back("the status document at " + url + " does not read (" +
                        service_status::DocumentErrorName(parsed.error) + ")");
        return health;
    }
    // Set only once all three checks have passed. The roles keep the document's order, each as its
    // name and up flag.
    health.statusRead = true;
    for (const service_status::RoleState& role : parsed.document.roles)
        health.roles.push_back({role.name, role.up});
    return health;
}

}  // namespace diagnosis
