// The model's DDE client links: requests 1070 and 1071, their journal elements 25 and 26,
// the paste of received data, the start of links stored in a workbook and the end of all
// links with the model.
#include <cstdio>
#include <new>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MRange.h"
#include "base/MThread.h"
#include "model/MClipStream.h"
#include "model/MDDEClientItem.h"
#include "model/MJournal.h"
#include "model/MJournalKinds.h"
#include "model/MModel.h"

MDDEClientItem* MModel::makeDDEItem(const char* name, const char* application, const char* topic,
                                    const char* item, const MRange* target) {
  auto* link = new (std::nothrow) MDDEClientItem(this);
  if (link == nullptr) return nullptr;
  link->setLink(application, topic, item);
  if (name != nullptr && name[0] != '\0') link->setName(name);
  if (target != nullptr) link->setTarget(target);
  return link;
}

int MModel::appendLink(MDDEClientItem* link) {
  if (link == nullptr) return 0;
  int32_t count = linkCount;
  if (!MGrowArray(links, linkCapacity, count + 1)) return 0;
  links[count] = link;
  linkCount = count + 1;
  return 1;
}

void MModel::addDDEItem(MDDEClientItem* link, int handled, MChange* change, MJournal* journal) {
  if (link == nullptr) return;
  {
    MWriteLocked held(lock);
    int32_t count = linkCount;
    // The room comes first: a link that cannot be listed is not journaled.
    if (!MGrowArray(links, linkCapacity, count + 1)) {
      delete link;
      return;
    }
    if (journal != nullptr) {
      journal->beginElement(this, MJournalKind::ddeItemAdded);
      journal->endElement();
    }
    char* name = link->getName();
    if (name == nullptr) {
      char text[32];
      std::snprintf(text, sizeof text, "Paste%3d", static_cast<int>(count));
      link->setName(text);
    } else {
      MFree(name);
    }
    links[count] = link;
    linkCount = count + 1;
    modified = 1;
  }
  // A link the user adds (or that undo restores) starts at once.
  link->initiate();
  notifyChange(handled, CHANGED_CONTENTS, change, journal);
}

void MModel::removeDDEItem(int index, int handled, MChange* change, MJournal* journal) {
  if (index < 0 || index >= linkCount) return;
  MDDEClientItem* link;
  {
    MWriteLocked held(lock);
    // The link is kept, idle, until the model ends; without room for it the removal is
    // refused before anything changes.
    if (!MGrowArray(retiredLinks, retiredCapacity, retiredCount + 1)) return;
    link = links[index];
    if (journal != nullptr) {
      journal->beginElement(this, MJournalKind::ddeItemRemoved);
      link->write(journal);
      journal->endElement();
    }
    int32_t count = linkCount;
    for (int i = index; i + 1 < count; ++i) links[i] = links[i + 1];
    linkCount = count - 1;
    retiredLinks[retiredCount++] = link;
    modified = 1;
  }
  link->makeIdle();
  notifyChange(handled, CHANGED_CONTENTS, change, journal);
}

int MModel::replayLinkElement(int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind == MJournalKind::ddeItemAdded) {
    // The added link was appended: the last one goes again (its record goes to other).
    if (linkCount > 0) removeDDEItem(linkCount - 1, -1, change, other);
    return 1;
  }
  if (kind != MJournalKind::ddeItemRemoved) return 0;
  auto* link = new (std::nothrow) MDDEClientItem(this);
  if (link == nullptr) return 1;
  link->read(in);
  if (in->isError()) {
    delete link;
    return 1;
  }
  // A new object with the old record, which starts its own conversation.
  addDDEItem(link, -1, change, other);
  return 1;
}

void MModel::pasteLinkData(const MSelection* selection, int mode, MClipStream* clip, int handled) {
  if (selection == nullptr || clip == nullptr) return;
  MChange change;
  MLocalException error;
  if (selection->isSheetLayer()) {
    MWriteLocked held(lock);
    currentCell = selection->current;
  }
  // An update from a server is no step of the user's: it is not journaled, and the redo
  // stack stays as it was.  Its errors (a protected target) are dropped; the next update
  // is pasted again.
  paste(selection, mode, clip, handled, &error, &change, nullptr);
}

void MModel::startStoredLinks() {
  if (getThreadNum() > 0 && getMyThreadNum() != getThreadNum()) {
    {
      MReadLocked held(lock);
      bool any = false;
      for (int i = 0; i < linkCount && !any; ++i) any = !links[i]->isStarted();
      if (!any) return;
    }
    // The front end asks here (it may prompt); the links start on the model's thread.
    if (!allowWorkbookCode()) {
      tellCodeRefused();
      return;
    }
    postMessage(new MMessage(0, START_LINKS), nullptr);
    return;
  }
  startLinksHere();
}

void MModel::startLinksHere() {
  // The reader on the model's thread never asks: until the user was asked, a workbook from
  // a file starts none of its links.
  if (getCodeConsent() != CODE_ALLOWED) return;
  int i = 0;
  for (;;) {
    MDDEClientItem* link;
    {
      MReadLocked held(lock);
      if (i >= linkCount) break;
      link = links[i++];
    }
    if (!link->isStarted()) link->initiate();
  }
}

void MModel::endLinks() {
  int32_t n, idleCount;
  MDDEClientItem** active;
  MDDEClientItem** idleLinks;
  {
    MWriteLocked held(lock);
    n = linkCount;
    idleCount = retiredCount;
    active = links;
    idleLinks = retiredLinks;
    linkCount = 0;
    retiredCount = 0;
    linkCapacity = 0;
    retiredCapacity = 0;
    links = nullptr;
    retiredLinks = nullptr;
  }
  for (int i = 0; i < n; ++i) active[i]->terminateAll();
  for (int i = 0; i < n; ++i) delete active[i];
  for (int i = 0; i < idleCount; ++i) delete idleLinks[i];
  if (active != nullptr) MFree(active);
  if (idleLinks != nullptr) MFree(idleLinks);
}

void MModel::deleteLinks() {
  for (int i = 0; i < linkCount; ++i) delete links[i];
  for (int i = 0; i < retiredCount; ++i) delete retiredLinks[i];
  linkCount = 0;
  retiredCount = 0;
  if (links != nullptr) MFree(links);
  if (retiredLinks != nullptr) MFree(retiredLinks);
  links = nullptr;
  retiredLinks = nullptr;
  linkCapacity = 0;
  retiredCapacity = 0;
}
