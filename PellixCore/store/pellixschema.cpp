#include "store/pellixschema.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"

namespace pellix::store {

const Schema &pellixSchemaV10() {
    static Schema schema = [] {
        Schema s;
        s.version = 10;
        s.entities = {
            const_cast<EntityDescription *>(&ChatThread::description()),
            const_cast<EntityDescription *>(&ChatMessage::description()),
        };
        s.relationships = {const_cast<RelationshipDescription *>(&ChatThread::messagesRelationship())};
        s.finish();
        return s;
    }();
    return schema;
}

}  // namespace pellix::store
