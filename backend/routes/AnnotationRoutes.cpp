// Verification annotations: a document per verified session, then the files of its trajectory (the
// screenshots among them go to image files).

#include "backend/routes/DataRouteParts.h"
#include "backend/store/Store.h"

namespace kv::backend {
namespace {

// The reply carries the id the store returned, not the text of the request.
Reply createDocument(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    auto session = requiredText(*body, "docId");
    if (!session)
        return badRequest("the request needs \"docId\"");
    auto docId = store.createAnnotationDoc(*session);
    if (!docId)
        return storeFailed();
    return Reply::json({{"docId", *docId}});
}

// The whole request is checked before the store is called, so one bad entry in "dataList" refuses
// the upload with nothing of it stored.
Reply upload(Store& store, const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return badRequest(body.error());
    // An absent field compares unequal to the text too, so a request without "action" is refused
    // here as well.
    if (stringField(*body, "action") != "uploadToS3")
        return badRequest("\"action\" must be \"uploadToS3\"");
    auto docId = requiredText(*body, "docId");
    const auto files = body->find("dataList");
    // The order matters: `files` may be dereferenced only after the comparison with `end()`.
    if (!docId || files == body->end() || !files->is_array())
        return badRequest("the upload needs \"docId\" and a \"dataList\" array");
    // An empty array passes, and the answer then depends on whether the document exists.
    for (const auto& file : *files)
        if (!file.is_object() || !requiredText(file, "fileName"))
            return badRequest("every \"dataList\" entry needs a \"fileName\"");
    // A missing "messages" becomes an empty array.
    nlohmann::json messages = body->value("messages", nlohmann::json::array());
    // The upload key the client sends is a credential for another service: it is not kept.
    auto added = store.addAnnotationUpload(*docId, std::move(messages), *files);
    // An empty outer result is a store failure (500); a false inner value means that no document
    // has this id (404).
    if (!added)
        return storeFailed();
    if (!*added)
        return Reply::error(404, "no such annotation document");
    return succeeded();
}

} // namespace

void addAnnotationRoutes(RouteTable& table, const DataRoutesServices& services) {
    // Both handlers hold this reference for as long as the table keeps them, so the store has to
    // live at least that long.
    Store& store = services.store;
    addCloudFunction(table, "POST", "create_verification_annotation_doc",
                     [&store](const Request& request, const platform::CancellationToken&) {
                         return createDocument(store, request);
                     });
    addCloudFunction(table, "POST", "s3_annotator_service",
                     [&store](const Request& request, const platform::CancellationToken&) {
                         return upload(store, request);
                     });
}

} // namespace kv::backend
