// The sibling tools, by their role. kv_exa and kv_ace keep subject caches
// (their values index the per-tool maps of the Subjects and Targets pages);
// kv_img images, kv_ssh and kv_win deploy.
#ifndef KVTOOL_H
#define KVTOOL_H

enum kvTool { kvToolExa = 0, kvToolAce = 1, kvToolImg, kvToolSsh, kvToolWin };

#endif
