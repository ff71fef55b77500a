// What the kernel and the system's files tell, read with no library between: the links with their
// addresses and default routes over rtnetlink (and the few changes a release or renewal makes), and
// whole text files split into lines and words.
#pragma once

#include "platform/linux/kernel/link_snapshot.h"
#include "platform/linux/kernel/netlink_reader.h"
#include "platform/linux/kernel/text_file.h"
