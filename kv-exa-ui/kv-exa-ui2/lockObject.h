// The busy mark of an object whose commands are queued (a subject, the Targets
// page, a deployment user). examinerFrame::queueUnlock sets it and queues
// echo "unlock active object"; the EVT_UNLOCK_ACTIVE handler clears it once
// every command queued before the echo has run.
#ifndef LOCKOBJECT_H
#define LOCKOBJECT_H

#include <wx/string.h>

class lockObject {
public:
    unsigned char busy = 0;  // 0 free, 1 busy

    virtual ~lockObject() = default;

    // Objects that a refresh may delete while their unlock echo is queued name
    // themselves here (a subject: its tool and url); the unlock then finds the
    // object by that key and ignores a key no longer listed. Objects that live
    // as long as the frame return an empty key and are unlocked directly.
    virtual wxString lockKey() const { return wxString(); }
};

#endif
