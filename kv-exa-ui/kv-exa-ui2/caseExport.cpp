/*
 * Turns a list of acquisitions into one CASE/UCO JSON-LD document. kv_case_export first adds two
 * tool nodes. For each acquisition it then adds a device, a file with file and content facets,
 * hash nodes, a provenance record and an investigative action linking them by @id, plus one
 * investigation node per case number and one person node per examiner. kv_case_id derives every
 * @id from a text key, so the same input always gives the same ids. The helpers return new
 * references, which json_object_set_new and json_array_append_new take over, so freeing the
 * document frees the whole graph.
 */
#include "caseExport.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include <jansson.h>

#include "kv_answer.h"

namespace {

// A JSON string of any bytes: jansson takes only valid UTF-8.
json_t *str(std::string text)
{
    // The parameter is a copy, so the repair never changes the caller's string; the explicit
    // length keeps every byte of the repaired text.
    kv_utf8_repair(text);
    return json_stringn(text.data(), text.size());
}

json_t *typed(const char *type, const std::string &value)
{
    json_t *literal = json_object();
    // A typed literal: {"@type": type, "@value": text}.
    json_object_set_new(literal, "@type", json_string(type));
    json_object_set_new(literal, "@value", str(value));
    return literal;
}

json_t *ref(const std::string &id)
{
    json_t *link = json_object();
    json_object_set_new(link, "@id", json_string(id.c_str()));
    return link;
}

json_t *node(const std::string &id, const char *type)
{
    json_t *made = json_object();
    json_object_set_new(made, "@id", json_string(id.c_str()));
    json_object_set_new(made, "@type", json_string(type));
    return made;
}

void setText(json_t *object, const char *key, const std::string &value)
{
    // Empty values add no key at all, rather than an empty string.
    if (!value.empty())
        json_object_set_new(object, key, str(value));
}

// The vocabulary's name of a hash the tool reported ("md5" -> "MD5").
std::string hashMethod(const std::string &tool)
{
    // Dashes and underscores are dropped and letters upper-cased: "sha-256" becomes "SHA256",
    // "sha3_256" becomes "SHA3256", and the step below turns that into "SHA3-256".
    std::string name;
    for (char c : tool)
        if (c != '-' && c != '_')
            name += char(toupper(static_cast<unsigned char>(c)));
    if (name.compare(0, 4, "SHA3") == 0 && name.size() > 4)
        name.insert(4, "-");
    return name;
}

json_t *context()
{
    // Maps each prefix used in the node types and keys to its namespace.
    json_t *prefixes = json_object();
    const char *pairs[][2] = {
        {"case-investigation", "https://ontology.caseontology.org/case/investigation/"},
        {"uco-action", "https://ontology.unifiedcyberontology.org/uco/action/"},
        {"uco-core", "https://ontology.unifiedcyberontology.org/uco/core/"},
        {"uco-identity", "https://ontology.unifiedcyberontology.org/uco/identity/"},
        {"uco-observable", "https://ontology.unifiedcyberontology.org/uco/observable/"},
        {"uco-tool", "https://ontology.unifiedcyberontology.org/uco/tool/"},
        {"uco-types", "https://ontology.unifiedcyberontology.org/uco/types/"},
        {"xsd", "http://www.w3.org/2001/XMLSchema#"},
    };
    for (const auto &pair : pairs)
        json_object_set_new(prefixes, pair[0], json_string(pair[1]));
    return prefixes;
}

json_t *tool(const std::string &id, const std::string &name, const std::string &type, const std::string &path,
             const std::string &version)
{
    // Name, type, path and version are each written only when non-empty.
    json_t *made = node(id, "uco-tool:Tool");
    setText(made, "uco-core:name", name);
    setText(made, "uco-tool:toolType", type);
    if (!path.empty())
        setText(made, "uco-core:description", "path: " + path);
    if (!version.empty())
        json_object_set_new(made, "uco-tool:version", typed("xsd:string", version));
    return made;
}

}  // namespace

std::string kv_case_id(const std::string &key)
{
    // The digest is used as hex digits; its first 32 (128 bits) form the UUID.
    const std::string digest = kv_acquisition_sha256(key.data(), key.size());
    std::string hex = digest.substr(0, 32);
    // Position 12 is the first digit of the third group, the UUID version digit.
    hex[12] = '5';                                        // version 5 layout
    // The digit is read as hex, only its low two bits are kept, and it is mapped onto 8, 9, a or
    // b; for example 'f' (15 & 3 = 3) becomes 'b'.
    hex[16] = "89ab"[strtol(hex.substr(16, 1).c_str(), nullptr, 16) & 3];  // RFC 4122 variant
    // Grouped 8-4-4-4-12, as in a UUID.
    return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string kv_case_export(const std::vector<kvAcquisition> &images, const kvCaseConsole &console,
                           std::string *error)
{
    // An empty return, together with the message, is how callers tell a failure.
    if (images.empty()) {
        if (error)
            *error = "no image to export";
        return std::string();
    }
    json_t *graph = json_array();
    // one tool node each: the same console and kv_img for every image
    const std::string consoleId = kv_case_id("tool/korvane-console/" + console.path + "/" + console.version);
    const std::string imgId = kv_case_id("tool/kv_img/" + console.imgPath + "/" + console.imgVersion);
    json_array_append_new(graph, tool(consoleId, "Korvane Management Console", "acquisition console", console.path,
                                      console.version));
    json_array_append_new(graph, tool(imgId, "kv_img", "imaging", console.imgPath, console.imgVersion));

    // The map's pointers borrow nodes the graph owns; they stay valid while the graph lives. The
    // people map keeps one node per examiner id.
    std::map<std::string, json_t *> investigations;  // case number -> its node (in the graph)
    std::map<std::string, bool> people;
    for (const kvAcquisition &acq : images) {
        // an image is known by its case, evidence and name (and its start)
        const std::string key = acq.caseNumber + "\n" + acq.evidenceNumber + "\n" + acq.imageName + "\n" + acq.startTime;
        // operator[] inserts a null pointer for a case number seen for the first time, which the
        // check below detects.
        json_t *&investigation = investigations[acq.caseNumber];
        if (!investigation) {
            investigation = node(kv_case_id("investigation/" + acq.caseNumber), "case-investigation:Investigation");
            setText(investigation, "uco-core:name", acq.caseNumber);
            json_object_set_new(investigation, "case-investigation:investigationForm", str("case"));
            json_object_set_new(investigation, "uco-core:object", json_array());
            json_array_append_new(graph, investigation);
        }

        const std::string personId = kv_case_id("person/" + acq.examiner);
        if (!people[personId]) {
            people[personId] = true;
            json_t *person = node(personId, "uco-identity:Person");
            setText(person, "uco-core:name", acq.examiner);
            json_array_append_new(graph, person);
        }

        // The image key is part of the id, so each acquisition gets its own device node, even for
        // the same target.
        const std::string deviceId = kv_case_id("device/" + acq.subjectUrl + "\n" + acq.target + "\n" + key);
        json_t *device = node(deviceId, "uco-observable:Device");
        setText(device, "uco-core:name", acq.target);
        std::string where = "subject " + acq.subjectUrl;
        if (!acq.hostName.empty())
            where += " (" + acq.hostName + ")";
        if (!acq.targetSize.empty())
            where += ", size " + acq.targetSize;
        setText(device, "uco-core:description", where);
        json_array_append_new(graph, device);

        const std::string fileId = kv_case_id("image/" + key);
        const std::string fileFacetId = kv_case_id("image-file-facet/" + key);
        const std::string contentId = kv_case_id("image-content-facet/" + key);
        json_t *file = node(fileId, "uco-observable:File");
        setText(file, "uco-core:name", acq.imageName);
        json_t *facets = json_array();
        json_array_append_new(facets, ref(fileFacetId));
        json_array_append_new(facets, ref(contentId));
        json_object_set_new(file, "uco-core:hasFacet", facets);
        json_array_append_new(graph, file);

        json_t *fileFacet = node(fileFacetId, "uco-observable:FileFacet");
        setText(fileFacet, "uco-observable:fileName", acq.imageName);
        setText(fileFacet, "uco-observable:filePath",
                acq.imagePath.empty() ? acq.imageName : acq.imagePath + "/" + acq.imageName);
        json_array_append_new(graph, fileFacet);

        json_t *content = node(contentId, "uco-observable:ContentDataFacet");
        // A size, and hashes, are reported only for completed acquisitions; for any other status
        // the hash list is read from an empty string.
        if (acq.status == "completed" && acq.length > 0)
            json_object_set_new(content, "uco-observable:sizeInBytes", typed("xsd:integer", std::to_string(acq.length)));
        json_t *hashes = json_array();
        for (const auto &hash : kv_acquisition_hashes(acq.status == "completed" ? acq.info : std::string())) {
            const std::string hashId = kv_case_id("hash/" + key + "\n" + hash.first);
            json_array_append_new(hashes, ref(hashId));
            json_t *value = node(hashId, "uco-types:Hash");
            json_object_set_new(value, "uco-types:hashMethod", typed("xsd:string", hashMethod(hash.first)));
            json_object_set_new(value, "uco-types:hashValue", typed("xsd:hexBinary", hash.second));
            json_array_append_new(graph, value);
        }
        // An empty hash array is released instead of being stored as an empty property.
        if (json_array_size(hashes))
            json_object_set_new(content, "uco-observable:hash", hashes);
        else
            json_decref(hashes);
        json_array_append_new(graph, content);

        const std::string provenanceId = kv_case_id("provenance/" + key);
        json_t *provenance = node(provenanceId, "case-investigation:ProvenanceRecord");
        setText(provenance, "case-investigation:exhibitNumber", acq.evidenceNumber);
        json_t *held = json_array();
        json_array_append_new(held, ref(fileId));
        json_object_set_new(provenance, "uco-core:object", held);
        json_array_append_new(graph, provenance);

        const std::string actionId = kv_case_id("action/" + key);
        json_t *action = node(actionId, "case-investigation:InvestigativeAction");
        setText(action, "uco-core:name", "acquisition of " + acq.imageName);
        setText(action, "uco-core:description", acq.description);
        if (!acq.status.empty())
            json_object_set_new(action, "uco-action:actionStatus", typed("xsd:string", acq.status));
        int64_t ms;
        // Only the success of the parse matters; the time is written as its original text.
        if (kv_acquisition_time_ms(acq.startTime, &ms))
            json_object_set_new(action, "uco-action:startTime", typed("xsd:dateTime", acq.startTime));
        if (kv_acquisition_time_ms(acq.endTime, &ms))
            json_object_set_new(action, "uco-action:endTime", typed("xsd:dateTime", acq.endTime));
        json_object_set_new(action, "uco-action:performer", ref(personId));
        json_t *instruments = json_array();
        json_array_append_new(instruments, ref(imgId));
        json_array_append_new(instruments, ref(consoleId));
        json_object_set_new(action, "uco-action:instrument", instruments);
        json_t *objects = json_array();
        json_array_append_new(objects, ref(deviceId));
        json_object_set_new(action, "uco-action:object", objects);
        json_t *results = json_array();
        json_array_append_new(results, ref(fileId));
        json_array_append_new(results, ref(provenanceId));
        json_object_set_new(action, "uco-action:result", results);
        json_array_append_new(graph, action);
        // Links the action from its investigation through the array that was created with the
        // investigation.
        json_array_append_new(json_object_get(investigation, "uco-core:object"), ref(actionId));
    }

    json_t *document = json_object();
    json_object_set_new(document, "@context", context());
    json_object_set_new(document, "@graph", graph);
    // Sorted keys and a 4-space indent make equal input give equal text.
    char *encoded = json_dumps(document, JSON_INDENT(4) | JSON_SORT_KEYS);
    // Frees the whole tree; only the encoded string remains, and it is released with free after
    // being copied.
    json_decref(document);
    if (!encoded) {
        if (error)
            *error = "failed to encode the CASE record";
        return std::string();
    }
    std::string out(encoded);
    free(encoded);
    return out + "\n";
}
