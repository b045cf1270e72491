// The CASE record of chosen images: one JSON-LD graph (CASE 1.4.0 over
// UCO 1.4.0) that says, per image, who acquired what from which device,
// when, with which tools, with which result and hashes.
//
// Per case number one case-investigation:Investigation named by it, whose
// objects are its images' actions. Per image one InvestigativeAction with
// start and end time, its performer (the examiner, a uco-identity:Person),
// its instruments (kv_img and the console, uco-tool:Tools with their paths
// and versions), its object (the source device) and its results (the image,
// an observable File with a content-data facet holding the hashes as
// xsd:hexBinary, and a ProvenanceRecord carrying the evidence number as
// exhibit number). Every node has an IRI ("urn:uuid:", derived from what
// it stands for, so exporting the same images again gives the same graph).
// Texts are made valid UTF-8; command texts never appear.
#ifndef CASEEXPORT_H
#define CASEEXPORT_H

#include <string>
#include <vector>

#include "acquisitionRecord.h"

// What the graph says about the console itself.
struct kvCaseConsole {
    std::string version;      // the running console's version
    std::string path;         // the console program's path
    std::string imgPath;      // kv_img's path (unquoted)
    std::string imgVersion;   // kv_img's version, empty when not known
};

// The graph, encoded with four-space indentation and sorted keys; empty
// (and *error set) when no image is given or it cannot be encoded.
std::string kv_case_export(const std::vector<kvAcquisition> &images, const kvCaseConsole &console,
                           std::string *error);

// "urn:uuid:" and a name-based UUID (version 5 layout) of the key's SHA-256.
std::string kv_case_id(const std::string &key);

#endif
