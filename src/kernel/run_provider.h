// The stacks, find scope, parser and streams that runs use.
#pragma once

#include "kernel/colon_frame.h"
#include "kernel/stack.h"

#include <memory>

namespace orvek {

class DictionaryContext;
class Parser;
class TextRead;
class TextWrite;
class Word;
class Task;

// A short stack of dictionary contexts that a name is looked up in, the top first.
class FindScope {
public:
    explicit FindScope(DictionaryContext* base);
    void pushScope(DictionaryContext* scope);
    Word* findWordByName(std::string_view name) const;
    // The word with its execution token in the topmost context that has the name.
    Word* findWordWithXT(std::string_view name, uint32_t& xt) const;
    Stack<DictionaryContext*>& scopes() noexcept { return scopes_; }

private:
    mutable Stack<DictionaryContext*> scopes_;
};

// A stream object with its reading or writing interface.
template <class I> struct StreamRef {
    Ref<Object> obj;
    I* io = nullptr;
};

class RunProvider {
public:
    RunProvider(int32_t dataLimit, int32_t returnLimit, int32_t auxLimit);
    ~RunProvider();

    ValueStack dataStack;
    ReturnStack returnStack;
    ValueStack tempStack;
    ValueStack xStack;
    ValueStack yStack;
    ValueStack zStack;
    ValueStack oStack;
    std::unique_ptr<FindScope> findScope;
    Ref<Parser> parser;
    StreamRef<TextRead> stdinRef;
    StreamRef<TextWrite> stdoutRef;
    StreamRef<TextWrite> stderrRef;
    int32_t lastOp = 0;
    int32_t lastIP = 0;
    DictionaryContext* lastExecDC = nullptr;

    // The value stack of a selector: 0 data, 1 temporary, 2 X, 3 Y, 4 Z, 5 object.
    ValueStack* stackBySelector(int32_t sel) noexcept;
    TextRead* in() const noexcept { return stdinRef.io; }
    TextWrite* out() const noexcept { return stdoutRef.io; }
    TextWrite* err() const noexcept { return stderrRef.io; }
    void setStdin(Ref<Object> obj);
    void setStdout(Ref<Object> obj);
    void setStderr(Ref<Object> obj);
    void setParser(Ref<Parser> p);
    void resetFindScopeBase(DictionaryContext* base);
    // Rebuilds the find scope from the task's search order.
    void withTaskFindScope(Task* task);
    // Empties all seven stacks.
    void clearStacks() noexcept;
};

// The process-wide parser over standard input that new providers start with.
Ref<Parser> defaultProcessParser();
// A provider with the standard limits (1024, 1024 and 256) and null streams.
std::unique_ptr<RunProvider> newStandardRunProvider();
// A provider bound to the process's standard input, output and error.
std::unique_ptr<RunProvider> newRunProviderWithProcessStdio();

inline constexpr int32_t kDataStackLimit = 1024;
inline constexpr int32_t kReturnStackLimit = 1024;
inline constexpr int32_t kAuxStackLimit = 256;

} // namespace orvek
