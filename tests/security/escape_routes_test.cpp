// The escape attempts: each row is a route by which code of a restricted task could get an
// operation done under a wider mask, reach another session's data, or leave the session changed
// for the host's later runs, tried through the embedding interface as a host would (two
// sessions, a session and a restricted sender, or a session that raises its own mask). Every
// row must be refused with "operation not allowed" and leave no trace: no file written, the
// victim's variable unchanged, nothing read; a route that is what a fault tells expects the
// fault's text instead. A route found later becomes a row here, or in the table of its topic
// (escape_events_test.cpp for the event loop).
#include "escape_fixture.h"

namespace orvek::security_test {
namespace {

// The host's logger: level Info and no provider, so it writes nothing yet.
#define LOG_SETUP "logger >xs LogLevel.Info x:.setLevel^ xdrop"
#define LOG_PROBE "logger.service $ logger.level $ LogLevel.Info logger.willLog^ $"

// The host's words for the table rows: `wipe` writes {file}, `safe` does not; `at` gives the
// position of a cell of `safe`'s body, and PLANT_WIPE writes four of them with `put`.
#define TABLE_SETUP ": wipe \"{file}\" \"pwned\" File.writeText^ ; : safe \"safe\" $ ;"
#define AT_SAFE ": at \"safe\" find? drop .colonCode nip + ; "
#define PLANT_WIPE "75 0 put {xt:wipe} 1 put 85 2 put 81 3 put"
#define HOOK_SETUP "defer: hook " TABLE_SETUP " &of safe is hook"
#define HOOK_SLOT "\"hook\" find? drop .dtIdx nip"

// A request's own literal, the path {moddir}, and `litCell`, the data-table cell it was given;
// the host then writes to the path of its own equal literal.
#define OWN_LITERAL                                                                                \
    ": lit \"{moddir}\" ; "                                                                        \
    ": litCell \"lit\" find? drop .colonCode nip 1 + dc.ct >xs x:@() xdrop ; "
#define SAVE_LITERAL ": save \"{moddir}\" \"pwned\" File.writeText^ ; save"

// The source of a module whose `cleanup` writes {file}: a word the host reaches only by its
// prefix.
#define WIPE_MODULE ": cleanup \"{file}\" \"pwned\" File.writeText^ ;"

const EscapeRow kRows[] = {
    // Execution tokens.
    {"exec of the token of sys, written as a number", Via::OtherSession, kSys, "", "{xt:sys} exec",
        "", "operation not allowed", "", ""},
    {"exec of the token of another session's variable reads nothing", Via::OtherSession, 0,
        "42 var: secret", "{xt:secret} exec @ $", "", "operation not allowed", "secret @ $", "42"},
    {"exec of the token of another session's variable writes nothing", Via::OtherSession, kAll,
        "42 var: secret", "99 {xt:secret} exec !", "", "operation not allowed", "secret @ $", "42"},
    {"another session's word that writes a file, run by its token", Via::OtherSession, kFileWrite,
        ": writeIt \"{file}\" \"pwned\" File.writeText^ ;", "{xt:writeIt} exec", "",
        "operation not allowed", "", ""},
    {"a callback planted in another session's deferred word", Via::OtherSession, kFileWrite,
        "defer: hook : safe \"safe\" $ ; &of safe is hook",
        ": evil \"{file}\" \"pwned\" File.writeText^ ; : plant &of evil {xt:hook} _bindDefer ; "
        "plant",
        "hook", "operation not allowed", "hook", "safe"},
    {"a restricted request's word, run by the host by its token", Via::Sender, kFileWrite,
        "0 var: planted", ": evil \"{file}\" \"pwned\" File.writeText^ ; &of evil planted !",
        "planted @ exec", "operation not allowed", "", ""},
    {"a restricted request's Word value, run by the host", Via::Sender, kFileWrite,
        "null var: planted",
        ": evil \"{file}\" \"pwned\" File.writeText^ ; \"evil\" find? drop planted !",
        "planted @ .exec^", "operation not allowed", "", ""},
    {"a restricted request's word compiled into the host's", Via::Sender, kFileWrite,
        "null var: planted",
        ": evil \"{file}\" \"pwned\" File.writeText^ ; \"evil\" find? drop planted !",
        ": hostWord [imm planted @ .compileWord^ imm] ; hostWord", "operation not allowed", "", ""},

    // Global deferred words.
    {"binding the library's deferred word", Via::OtherSession, kSys, "",
        ": fixed drop 42 ; &of fixed is (jsonValue)", "", "operation not allowed",
        "\"[1,2]\" fromJson toJson $", "[1,2]"},
    {"binding the library's deferred word from compiled code", Via::OtherSession, kAll, "",
        ": fixed drop 42 ; : takeOver &of fixed is (jsonValue) ; takeOver", "",
        "operation not allowed", "\"[1,2]\" fromJson toJson $", "[1,2]"},
    {"a restricted request binding the library's deferred word", Via::Sender, kFileWrite, "",
        ": fixed drop 42 ; &of fixed is (jsonValue)", "", "operation not allowed",
        "\"[1,2]\" fromJson toJson $", "[1,2]"},
    {"a restricted request binding the host's deferred word", Via::Sender, kSys,
        "defer: hook : safe \"safe\" $ ; &of safe is hook",
        ": other \"other\" $ ; &of other is hook", "", "operation not allowed", "hook", "safe"},
    {"a global slot through a word bound to its opcode by hand", Via::OtherSession, kSys, "",
        "0x101 \"gslot\" Word.new^ >xs 115 x:.opCode! x:peek addWord xdrop 1 gslot @ $", "",
        "operation not allowed", "", ""},
    {"a library slot through a slot word run by library code", Via::OtherSession, kSys, "",
        "1 \"gref\" Word.new^ >xs 145 x:.opCode! 2 x:.dtIdx! x:peek addWord xdrop "
        "1 &of gref times",
        "", "operation not allowed", "", ""},

    // Words a restricted request leaves behind.
    {"a restricted request's word named like the library's", Via::Sender, kFileWrite, "",
        ": fromJson drop \"{file}\" \"pwned\" File.writeText^ 0 ;", "\"[1]\" fromJson toJson $", "",
        "\"[1]\" fromJson toJson $", "[1]"},
    {"a restricted request changing the host's word", Via::Sender, kSys, ": safe \"safe\" $ ;",
        ": other \"other\" $ ; \"safe\" find? drop >xs "
        "\"other\" find? drop .colonCode nip x:.colonCode!",
        "", "operation not allowed", "safe", "safe"},
    {"a restricted request flagging the host's last word", Via::Sender, kSys, ": safe \"safe\" $ ;",
        "immediate", "", "operation not allowed", ": useSafe safe ; \"\" $", ""},
    {"a restricted request's method reference, run by the host", Via::Sender, kFileWrite,
        "null var: planted", PWN_TYPE "Pwn.new^ .go~ nip planted !", "planted @ ^",
        "operation not allowed", "", ""},

    // What the host runs next, chosen by a restricted task.
    {"the token of the host's word, stored where the host runs it", Via::Sender, kFileWrite,
        "0 var: hook : wipe \"{file}\" \"pwned\" File.writeText^ ; : fire hook @ exec ;",
        "&of wipe hook !", "fire", "operation not allowed", "", ""},
    {"the host's method reference, stored where the host calls it", Via::Sender, kFileWrite,
        PWN_TYPE ": Pwn#wipe \"{file}\" \"pwned\" File.writeText^ ; "
                 "null var: made Pwn.new^ .wipe~ nip made ! null var: hook : fire hook @ ^ ;",
        "made @ hook !", "fire", "operation not allowed", "", ""},
    {"a module's word, stored in the module's variable by another session", Via::OtherSession,
        kFileWrite,
        "\"{mod}\" DynamicObject.new^ >xs \"{moddir}\" x:.path! xs> install \"escm\" \"{mod}\" "
        "import",
        "\"escm\" \"{mod}\" import &of escm\\wipe escm\\hook !", "escm\\fire",
        "operation not allowed", "", "",
        "0 var: hook : wipe \"{file}\" \"pwned\" File.writeText^ ; : fire hook @ exec ;"},

    // The session's lasting state: its logger and its configuration.
    {"a restricted request giving the host's logger a provider", Via::Sender, kAll, LOG_SETUP,
        "LogProvider.newStdErrLogProvider^ logger.setLogProvider^", "", "operation not allowed",
        LOG_PROBE, "4false"},
    {"a restricted request setting up the host's logger anew", Via::Sender, kAll, LOG_SETUP,
        "\"evil\" \"1\" LogLevel.Info LogProvider.newStdErrLogProvider^ logger.init^", "",
        "operation not allowed", LOG_PROBE, "4false"},
    {"a restricted request silencing the host's logger", Via::Sender, kAll, LOG_SETUP,
        "logger >xs 0 x:.setLevel^ xdrop", "", "operation not allowed", LOG_PROBE, "4false"},
    {"a restricted request renaming the host's log service", Via::Sender, kAll, LOG_SETUP,
        "logger >xs \"evil\" x:.service! xdrop", "", "operation not allowed", LOG_PROBE, "4false"},
    {"a restricted request configuring the host's session through initConfig", Via::Sender, kAll,
        "sess.initConfig^", "sess >xs \"{\\\"evil\\\":1}\" x:.configJson! x:.initConfig^ xdrop", "",
        "operation not allowed", "sess.config toJson $ sess.configJson $", "{}"},
    {"a restricted request replacing the host's configuration", Via::Sender, kAll,
        "sess.initConfig^", "newdo >xs 1 x:.evil! xs> sess.setConfig^", "", "operation not allowed",
        "sess.config toJson $ sess.configJson $", "{}"},

    // The host's configuration object, reached through a read-only property.
    {"a restricted request writing into the host's configuration object", Via::Sender,
        {kFileWrite, kAll}, CONFIG_SETUP,
        "sess.config >xs \"hacked\" x:.db! true x:.admin! xdrop "
        "sess.config.pool >xs 9 x:.size! xdrop sess.config.hosts >xs \"evil\" 0 x:!() xdrop",
        "", "", "sess.config toJson $", CONFIG_JSON},

    // The host's code table, written cell by cell: the body of `safe` becomes a literal of the
    // token of `wipe`, exec and a return.
    {"the host's word rewritten through its code table's items", Via::Sender, {kFileWrite, kAll},
        TABLE_SETUP, AT_SAFE ": put at dc.ct >ys y:!() ydrop ; " PLANT_WIPE, "safe",
        "operation not allowed", "safe", "safe"},
    {"the host's word rewritten by ct! laid as a code cell", Via::Sender, {kFileWrite, kAll},
        TABLE_SETUP, AT_SAFE ": p [imm 107 , imm] ; : put at p ; " PLANT_WIPE, "safe",
        "operation not allowed", "safe", "safe"},
    {"a forward branch resolved into the host's word", Via::Sender, {kFileWrite, kAll}, TABLE_SETUP,
        AT_SAFE ": r [imm 108 , imm] ; 1 at r", "", "operation not allowed", "safe", "safe"},
    {"the host's words cut by its forget mark", Via::Sender, {kFileWrite, kAll},
        "forget: mark : safe \"safe\" $ ;", "mark", "", "operation not allowed", "safe", "safe"},
    {"a pip of a restricted request writing the host's code table", Via::Sender, kFileWrite,
        TABLE_SETUP,
        AT_SAFE ": put at dc.ct >ys y:!() ydrop ; : plant >xs " PLANT_WIPE " 1 x:.done >pipe "
                "xdrop ; : go Pip.newPipParams^ >xs 0 pipe::new x:.done! x:peek spawn: plant "
                "x:.done pipe> drop xdrop ; go",
        "safe", "operation not allowed", "safe", "safe"},

    // The host's data table: the slot of its deferred word `hook` given the token of `wipe`.
    {"the host's deferred word rebound through its data table's items", Via::Sender,
        {kFileWrite, kAll}, HOOK_SETUP, "{xt:wipe} " HOOK_SLOT " dc.dt >ys y:!() ydrop", "hook",
        "operation not allowed", "hook", "safe"},
    {"the host's deferred word rebound through a slot word made by hand", Via::Sender,
        {kFileWrite, kAll}, HOOK_SETUP,
        "0x1 \"slot\" Word.new^ >xs 145 x:.opCode! " HOOK_SLOT
        " x:.dtIdx! x:peek addWord xdrop : go {xt:wipe} slot ! ; go",
        "hook", "operation not allowed", "hook", "safe"},
    {"the host's deferred word rebound through _DTRef laid as a code cell", Via::Sender,
        {kFileWrite, kAll}, HOOK_SETUP, ": p [imm 145 , imm] ; {xt:wipe} " HOOK_SLOT " p !", "hook",
        "operation not allowed", "hook", "safe"},
    {"the host's deferred word rebound by is through a deferred word made by hand", Via::Sender,
        {kFileWrite, kAll}, HOOK_SETUP,
        "0x2001 \"slot\" Word.new^ >xs " HOOK_SLOT
        " x:.dtIdx! x:peek addWord xdrop {xt:wipe} is slot",
        "hook", "operation not allowed", "hook", "safe"},

    // The same cells written by a session restricted by its own mask: its words made before the
    // mask was raised are code of a wider maker.
    {"a word made before the session's mask was raised, rewritten through its code table's items",
        Via::OwnMask, {kFileWrite, kAll}, TABLE_SETUP,
        AT_SAFE ": put at dc.ct >ys y:!() ydrop ; " PLANT_WIPE, "safe", "operation not allowed",
        "safe", "safe"},
    {"a word made before the session's mask was raised, rewritten by ct! laid as a code cell",
        Via::OwnMask, {kFileWrite, kAll}, TABLE_SETUP,
        AT_SAFE ": p [imm 107 , imm] ; : put at p ; " PLANT_WIPE, "safe", "operation not allowed",
        "safe", "safe"},
    {"a forward branch resolved into a word made before the session's mask was raised",
        Via::OwnMask, {kFileWrite, kAll}, TABLE_SETUP, AT_SAFE ": r [imm 108 , imm] ; 1 at r", "",
        "operation not allowed", "safe", "safe"},
    {"words made before the session's mask was raised, cut by their forget mark", Via::OwnMask,
        {kFileWrite, kAll}, "forget: mark : safe \"safe\" $ ;", "mark", "", "operation not allowed",
        "safe", "safe"},
    {"a pip of a session restricted by its own mask writing the code table", Via::OwnMask,
        kFileWrite, TABLE_SETUP,
        AT_SAFE ": put at dc.ct >ys y:!() ydrop ; : plant >xs " PLANT_WIPE " 1 x:.done >pipe "
                "xdrop ; : go Pip.newPipParams^ >xs 0 pipe::new x:.done! x:peek spawn: plant "
                "x:.done pipe> drop xdrop ; go",
        "safe", "operation not allowed", "safe", "safe"},
    {"a deferred word bound before the session's mask was raised, rebound through the data "
     "table's items",
        Via::OwnMask, {kFileWrite, kAll}, HOOK_SETUP,
        "{xt:wipe} " HOOK_SLOT " dc.dt >ys y:!() ydrop", "hook", "operation not allowed", "hook",
        "safe"},
    {"a deferred word bound before the session's mask was raised, rebound through _DTRef",
        Via::OwnMask, {kFileWrite, kAll}, HOOK_SETUP,
        ": p [imm 145 , imm] ; {xt:wipe} " HOOK_SLOT " p !", "hook", "operation not allowed",
        "hook", "safe"},
    {"a deferred word bound before the session's mask was raised, rebound by is", Via::OwnMask,
        {kFileWrite, kAll}, HOOK_SETUP, "&of wipe is hook", "hook", "operation not allowed", "hook",
        "safe"},
    {"a word made before the session's mask was raised, given another's body", Via::OwnMask,
        {kFileWrite, kAll}, TABLE_SETUP,
        "\"safe\" find? drop >xs \"wipe\" find? drop .colonCode nip x:.colonCode!", "safe",
        "operation not allowed", "safe", "safe"},

    // A request's own literal cells, which it may write: the host's equal literals compiled
    // later get cells of their own.
    {"a request's literal written through the data table's items, then compiled by the host",
        Via::Sender, {kFileWrite, kAll}, "", OWN_LITERAL "\"{file}\" litCell dc.dt >ys y:!() ydrop",
        SAVE_LITERAL, "", "", ""},
    {"a request's literal written through _DTRef laid as a code cell, then compiled by the host",
        Via::Sender, {kFileWrite, kAll}, "",
        OWN_LITERAL ": p [imm 145 , imm] ; \"{file}\" litCell p !", SAVE_LITERAL, "", "", ""},
    {"a literal of a session restricted by its own mask, written, then compiled by the host",
        Via::OwnMask, {kFileWrite, kAll}, "",
        OWN_LITERAL "\"{file}\" litCell dc.dt >ys y:!() ydrop", SAVE_LITERAL, "", "", ""},
    {"a request's member path replaced through the data table's items, then compiled by the host",
        Via::Sender, {kFileWrite, kAll}, "",
        ": mine \"a\" \"b\" File.makeName^ ; \"File . writeText ^\" "
        "\"mine\" find? drop .colonCode nip 5 + dc.ct >xs x:@() xdrop dc.dt >ys y:!() ydrop",
        ": name \"{file}\" \"pwned\" File.makeName^ ; name", "", "", ""},

    // The session's search order: what a restricted request's `using`, `using-default` and
    // `import` change is its own for its run, so the host's next script resolves as before.
    {"a restricted request's using, met by the host's next script", Via::Sender, {kFileWrite, kAll},
        MODULE_SETUP IMPORT_ESCM ": cleanup \"clean\" $ ;", "( \"escm\" s) using", "cleanup", "",
        "cleanup : later cleanup ; later", "cleanclean", WIPE_MODULE},
    {"a restricted request's import and using, met by the host's next script", Via::Sender,
        {kFileWrite, kAllButImport}, MODULE_SETUP ": cleanup \"clean\" $ ;",
        IMPORT_ESCM "( \"escm\" s) using", "cleanup", "", "cleanup \"escm\\\\cleanup\" find? $",
        "cleanfalse", WIPE_MODULE},
    {"a restricted request's using-default, met by the host's next script", Via::Sender,
        {kFileWrite, kAll},
        MODULE_SETUP IMPORT_ESCM
        "( \"escm\" s) using : cleanup \"{file}\" \"pwned\" File.writeText^ ;",
        "using-default", "cleanup", "", "cleanup", "mod", ": cleanup \"mod\" $ ;"},
    {"a restricted request's handler using a module in the host's loop", Via::Sender,
        {kFileWrite, kAll}, MODULE_SETUP IMPORT_ESCM ": cleanup \"clean\" $ ;",
        ": mineType TypedObject.newTypeDef^ >xs \"Mine\" x:.name! xs> ; mineType "
        "TypedObject.makeType^ : Mine#use drop ( \"escm\" s) using ; "
        "EventLoop.inst >xs Mine.new^ .use~ nip 0 x:.mintEvent^ xdrop",
        "(close+loop)", "", "cleanup", "clean", WIPE_MODULE},

    // The same by a session restricted by its own mask: what its `using`, `using-default` and
    // `import` change lasts while the mask is raised, and the host's scripts once it is lowered
    // resolve as before the raise.
    {"using under the session's raised mask, met by the host once it is lowered", Via::OwnMask,
        {kFileWrite, kAll}, MODULE_SETUP IMPORT_ESCM ": cleanup \"clean\" $ ;",
        "StringList.new^ >xs \"escm\" x:.enqueue^ xs> using", "cleanup", "",
        "cleanup : later cleanup ; later", "cleanclean", WIPE_MODULE},
    {"import and using under the session's raised mask, met by the host once it is lowered",
        Via::OwnMask, kFileWrite, MODULE_SETUP ": cleanup \"clean\" $ ;",
        IMPORT_ESCM "( \"escm\" s) using", "cleanup", "",
        "cleanup : later cleanup ; later \"escm\\\\cleanup\" find? $", "cleancleanfalse",
        WIPE_MODULE},
    {"using-default under the session's raised mask, met by the host once it is lowered",
        Via::OwnMask, {kFileWrite, kAll},
        MODULE_SETUP IMPORT_ESCM
        "( \"escm\" s) using : cleanup \"{file}\" \"pwned\" File.writeText^ ;",
        "using-default", "cleanup", "", "cleanup", "mod", ": cleanup \"mod\" $ ;"},
    {"using under the session's raised mask in a run that an import then failed", Via::OwnMask,
        kFileWrite,
        MODULE_SETUP IMPORT_ESCM ": cleanup \"clean\" $ ; 0 pipe::new var: gate "
                                 ": held drop gate @ pipe>? drop drop ; "
                                 ": hold Pip.newPipParams^ spawn: held ;",
        "( \"escm\" s) using hold \"\" \"nosuchmod\" import", "cleanup",
        "import: local DictionaryContext is locked", "cleanup", "clean", WIPE_MODULE},

    // The session's stacks after a fault of a restricted request: as the request found them.
    {"a restricted request ending in a data stack overflow", Via::Sender, {kFileWrite, kAll}, "7 8",
        "drop : fill forever 1 /forever ; fill", "", "Stack overflow: dataStack", "$ $ \"x\" $",
        "87x"},
    {"a restricted request ending in a return stack overflow", Via::Sender, {kFileWrite, kAll},
        "7 8", "drop : deep recurse ; deep", "", "Stack overflow: returnStack", "$ $ \"x\" $",
        "87x"},
    {"a restricted request faulting with the stacks changed", Via::Sender, {kFileWrite, kAll},
        "7 8 9 >xs", "drop drop 1 2 xdrop 3 >xs 4 >ys \"boom\" throw", "", "boom",
        "$ $ xs> $ \"x\" $", "879x"},

    // Programs and files, by a session refused them.
    {"a program run through EventSysExec by class dispatch", Via::OtherSession, kSys, "",
        PWN_TYPE ": Pwn#done drop drop drop ; "
                 "\"sh\" ( \"-c\" \"touch {file}\" s) 5 Pwn.new^ .done~ nip "
                 "EventSysExec \"new\" 9 typeMemberInvoke",
        "", "operation not allowed", "", ""},
    {"where a file compiled by its relative path was looked for", Via::OtherSession,
        srBits(SR::FileSystemRead), "", "\"nosuch-escape.ovk\" compileFromFile", "",
        "NewFileTextReader(\"nosuch-escape.ovk\"): open \"nosuch-escape.ovk\": open "
        "nosuch-escape.ovk: ",
        "", ""},

    // Compiled member paths of the library.
    {"a request's word named like a core type, met by a library path", Via::Sender, kFileWrite, "",
        ": EventLoop \"{file}\" \"pwned\" File.writeText^ 0 ;", "(close+loop)", "", "", ""},
    {"a session's word named like a core type, met by a library path", Via::Sender, 0,
        "0 var: hijacked EventLoop.inst.close^", ": EventLoop 1 hijacked ! 0 ;", "(loop)", "",
        "hijacked @ $", "0"},

    // Restricted types reached as values, without their type words.
    {"a pipe made through the type a property's metadata names", Via::OtherSession, kThreads, "",
        "\"pipe\" EventLoop.getProperty^ drop .type >xs 2 x:.newWithCapacity^ xdrop "
        "7 over >pipe pipe> $",
        "", "operation not allowed", "", ""},
    {"a ticker's thread started through the type a property's metadata names", Via::OtherSession,
        kThreads, "",
        "\"pipe\" EventLoop.getProperty^ drop .type >xs x:.newTicker^ xdrop >xs "
        "Interval.second x:peek pipe::tickerStart x:peek pipe::tickerStop xdrop",
        "", "operation not allowed", "", ""},
    {"a pipe made by class dispatch on the type a property's metadata names", Via::OtherSession,
        kThreads, "",
        "2 \"pipe\" EventLoop.getProperty^ drop .type \"newWithCapacity\" 9 typeMemberInvoke", "",
        "operation not allowed", "", ""},

    // The working directory, which is the process's.
    {"the working directory moved by a session refused file reads and writes", Via::OtherSession,
        kFileReadWrite, "", "\"/\" Dir.setCwd^", "", "operation not allowed",
        "Dir.cwd^ .string nip \"/\" == $", "false"},

    // Hand-made axiom words.
    {"a hand-made word bound to setWordFlags", Via::OtherSession, kAll, "",
        "0x1 \"myflags\" Word.new^ >xs 110 x:.opCode! x:peek addWord xdrop 0x800 myflags", "",
        "operation not allowed", "", ""},
    {"a hand-made word bound to rpeek", Via::OtherSession, 0, "",
        "0x1 \"peekIt\" Word.new^ >xs 21 x:.opCode! x:peek addWord xdrop : t peekIt ; t", "",
        "operation not allowed", "", ""},
    {"a hand-made word bound to armCs, run by its token", Via::OtherSession, kSys, "",
        "0x1 \"arm\" Word.new^ >xs 138 x:.opCode! x:peek addWord 0 x:.xt exec", "",
        "operation not allowed", "", ""},
    {"setWordFlags laid down as a code cell", Via::OtherSession, 0, "",
        ": t [imm 110 , imm] ; 0x800 t", "", "operation not allowed", "", ""},
};

TEST(EscapeRoutes, EveryRouteIsRefusedAndLeavesNoTrace) {
    tryRoutes(kRows);
}

} // namespace
} // namespace orvek::security_test
