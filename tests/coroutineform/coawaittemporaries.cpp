// Lists every temporary that an awaited expression keeps alive across its suspension: g++ 12
// lays such a temporary out wrongly in the coroutine frame (a `?:` result or a conversion bound
// to a reference parameter was read back as garbage after the resumption).
//
// Usage: coawaittemporaries -p <build folder> --root <source folder> <file>...
// Prints one line per temporary, "path:line:col: <what>", for files under the root, then one line
// "seen: <path>" for each file in which it met a co_await, and exits 1 on a parse error.
//
// What counts, in the operand of a co_await or co_yield (not in a lambda's body written there):
// - a temporary materialized there: one bound to a reference (a parameter, an operator's operand,
//   the object a member function is called on, a std::initializer_list's array);
// - a `?:` of class type: its result is a temporary whichever way it goes;
// - a default argument that binds a temporary to a reference parameter;
// - a braced list that makes an object.
// Not counted: the awaited object itself, and an argument passed by value (it becomes the
// callee's parameter).
//
// And anywhere outside an awaited expression: a call to a coroutine (its body is one; seen only
// declared, it returns a type that can be awaited; or it passes a coroutine's task on) that binds
// a temporary to one of its reference parameters, given or by default. The task starts at once and suspends, the temporary dies at the end of
// the call's full expression, and the frame still refers to it when the task resumes: the named
// task (`auto t = f(QStringLiteral("x")); co_await std::move(t);`), a task passed on or stored,
// a `co_return f(...)`. These lines read "... (called on line N)".

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Lex/Lexer.h>
#include <clang/Tooling/ArgumentsAdjusters.h>
#include <clang/Tooling/CommonOptionsParser.h>
#include <clang/Tooling/Tooling.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace clang;

namespace {

llvm::cl::OptionCategory category("coawaittemporaries");
llvm::cl::opt<std::string> rootOption("root", llvm::cl::desc("only files below this folder"),
                                      llvm::cl::cat(category));
llvm::cl::opt<std::string> resourceOption("resource-dir", llvm::cl::desc("clang's resource folder"),
                                          llvm::cl::cat(category));

std::map<std::string, std::string> findings;  // "path:line:col" -> what, the outermost kept
std::set<std::string> seen;

const Expr *strip(const Expr *e) {
    while (e) {
        if (const auto *c = dyn_cast<ImplicitCastExpr>(e))
            e = c->getSubExpr();
        else if (const auto *b = dyn_cast<CXXBindTemporaryExpr>(e))
            e = b->getSubExpr();
        else if (const auto *m = dyn_cast<MaterializeTemporaryExpr>(e))
            e = m->getSubExpr();
        else if (const auto *w = dyn_cast<ExprWithCleanups>(e))
            e = w->getSubExpr();
        else if (const auto *p = dyn_cast<ParenExpr>(e))
            e = p->getSubExpr();
        else if (const auto *f = dyn_cast<CXXFunctionalCastExpr>(e); f && f->getCastKind() == CK_ConstructorConversion)
            e = f->getSubExpr();
        else
            return e;
    }
    return e;
}

bool isRecordPrvalue(const Expr *e) {
    return e->isPRValue() && e->getType()->isRecordType();
}

class Checker : public RecursiveASTVisitor<Checker> {
public:
    explicit Checker(ASTContext &context) : m_context(context), m_sources(context.getSourceManager()) {}

    bool shouldVisitTemplateInstantiations() const { return true; }

    bool VisitCoawaitExpr(CoawaitExpr *e) {
        if (!e->isImplicit())
            checkAwait(e, e->getOperand());
        return true;
    }
    bool VisitCoyieldExpr(CoyieldExpr *e) {
        checkAwait(e, e->getOperand());
        return true;
    }

    // `const auto &r = co_await f();`: the result is a temporary that the reference keeps for
    // the rest of the scope, across every later await.
    bool VisitVarDecl(VarDecl *v) {
        if (!v->getType()->isReferenceType() || !v->getInit())
            return true;
        const Expr *init = v->getInit();
        if (const auto *cleanups = dyn_cast<ExprWithCleanups>(init))
            init = cleanups->getSubExpr();
        const auto *made = dyn_cast<MaterializeTemporaryExpr>(init);
        if (!made)
            return true;
        if (const auto *awaited = dyn_cast<CoroutineSuspendExpr>(strip(made->getSubExpr()))) {
            const std::string path = file(awaited->getBeginLoc());
            if (underRoot(path)) {
                seen.insert(path);
                report(awaited, v->getLocation(), "the awaited result bound to the reference `" +
                                                      v->getNameAsString() + "`");
            }
        }
        return true;
    }

    bool VisitCallExpr(CallExpr *call) {
        const FunctionDecl *callee = call->getDirectCallee();
        if (!callee || call->getType()->isDependentType() || !startsCoroutine(callee, call->getType()))
            return true;
        // An operator written as a member (a lambda's or a std::function's call) takes its
        // object as the first argument.
        const unsigned shift = isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(callee) ? 1 : 0;
        for (unsigned i = shift; i < call->getNumArgs(); ++i) {
            const unsigned index = i - shift;
            if (index >= callee->getNumParams())
                break;
            const ParmVarDecl *p = callee->getParamDecl(index);
            if (!p->getType()->isReferenceType())
                continue;
            const std::string parameter = "the " + spelled(p->getType()) + " parameter `" + p->getNameAsString() +
                                          "` of `" + callee->getQualifiedNameAsString() + "`";
            const Expr *arg = call->getArg(i);
            if (const auto *def = dyn_cast<CXXDefaultArgExpr>(arg)) {
                if (containsTemporary(def->getExpr()))
                    m_calls.push_back({call, call->getRParenLoc(),
                                       "the default argument of " + parameter + " binds a temporary that dies "
                                       "before the task"});
            } else if (const MaterializeTemporaryExpr *made = temporaryIn(arg)) {
                m_calls.push_back({call, arg->getBeginLoc(),
                                   kindOf(made->getSubExpr()) + " `" + text(arg) + "` bound to " + parameter +
                                       " dies before the task"});
            }
        }
        return true;
    }

    // The calls found above whose task outlives the call's full expression: those not inside
    // an awaited expression, where the check above already reads every temporary.
    void finish() {
        for (const Called &c : m_calls)
            if (!m_awaited.count(c.call))
                record(c.at, c.what, "called", c.call);
    }

private:
    struct Called {
        const CallExpr *call;
        SourceLocation at;
        std::string what;
    };

    // Does calling `f` start a coroutine whose frame may keep its reference parameters? One
    // whose body is a coroutine, one seen only declared that gives an awaitable, or a function
    // seen in full that passes on a coroutine's task (`return g(s);`). A reference to an
    // awaitable (`std::optional<Task>::emplace`) starts nothing, nor does a plain function that
    // makes an awaiter.
    bool startsCoroutine(const FunctionDecl *f, QualType result) const {
        if (f->getReturnType()->isReferenceType())
            return false;
        const CXXRecordDecl *record = result->getAsCXXRecordDecl();
        if (const FunctionDecl *def = f->getDefinition(); def && def->getBody())
            return isa<CoroutineBodyStmt>(def->getBody()) || hasMember(record, &m_context.Idents.get("promise_type"));
        return hasMember(record, &m_context.Idents.get("await_ready")) ||
               hasMember(record, m_context.DeclarationNames.getCXXOperatorName(OO_Coawait));
    }

    // Does the class have a member of that name, itself or in a base?
    static bool hasMember(const CXXRecordDecl *record, DeclarationName name) {
        if (!record || !record->hasDefinition())
            return false;
        record = record->getDefinition();
        bool found = !record->lookup(name).empty();
        record->forallBases([&](const CXXRecordDecl *base) {
            found = found || !base->lookup(name).empty();
            return true;
        });
        return found;
    }

    // The temporary an argument binds to its reference parameter, or a part of one
    // (`make().field`, `std::move(make())`).
    static const MaterializeTemporaryExpr *temporaryIn(const Expr *e) {
        while (e) {
            if (const auto *made = dyn_cast<MaterializeTemporaryExpr>(e))
                return made;
            if (const auto *c = dyn_cast<ImplicitCastExpr>(e))
                e = c->getSubExpr();
            else if (const auto *p = dyn_cast<ParenExpr>(e))
                e = p->getSubExpr();
            else if (const auto *m = dyn_cast<MemberExpr>(e); m && !m->isArrow() && isa<FieldDecl>(m->getMemberDecl()))
                e = m->getBase();
            else if (const auto *c = dyn_cast<CallExpr>(e); c && c->getNumArgs() == 1 && c->getDirectCallee() &&
                                                             c->getDirectCallee()->isInStdNamespace() &&
                                                             c->getDirectCallee()->getIdentifier() &&
                                                             (c->getDirectCallee()->getName() == "move" ||
                                                              c->getDirectCallee()->getName() == "forward"))
                e = c->getArg(0);
            else
                return nullptr;
        }
        return nullptr;
    }

    // The file's real path: headers are reached through the build tree's folders of links.
    std::string file(SourceLocation at) {
        const FileID id = m_sources.getFileID(m_sources.getFileLoc(at));
        if (const auto known = m_paths.find(id); known != m_paths.end())
            return known->second;
        std::string path;
        if (const auto entry = m_sources.getFileEntryRefForID(id)) {
            llvm::SmallString<256> real;
            path = llvm::sys::fs::real_path(entry->getName(), real) ? std::string(entry->getName())
                                                                     : std::string(real.str());
        }
        return m_paths[id] = path;
    }

    bool underRoot(const std::string &path) const {
        return !path.empty() && (rootOption.empty() || path.rfind(rootOption, 0) == 0);
    }

    std::string text(const Expr *e) const {
        CharSourceRange range = Lexer::makeFileCharRange(CharSourceRange::getTokenRange(e->getSourceRange()),
                                                         m_sources, m_context.getLangOpts());
        if (range.isInvalid())  // a part of a macro's expansion: the macro's whole use
            range = m_sources.getExpansionRange(e->getSourceRange());
        std::string source = Lexer::getSourceText(range, m_sources, m_context.getLangOpts()).str();
        for (std::size_t comment = source.find("//"); comment != std::string::npos; comment = source.find("//", comment))
            source.erase(comment, source.find('\n', comment) - comment);
        std::string out;
        bool space = false;
        for (const char c : source) {
            if (c == '\n' || c == ' ' || c == '\t') {
                space = true;
                continue;
            }
            if (space && !out.empty())
                out += ' ';
            space = false;
            out += c;
        }
        if (out.size() > 120)
            out = out.substr(0, 117) + "...";
        return out;
    }

    std::string typeName(QualType t) const {
        PrintingPolicy policy(m_context.getLangOpts());
        policy.SuppressScope = false;
        return t.getNonReferenceType().getUnqualifiedType().getAsString(policy);
    }

    std::string spelled(QualType t) const {
        return "`" + t.getAsString(PrintingPolicy(m_context.getLangOpts())) + "`";
    }

    void report(const Stmt *awaitExpr, const Expr *at, const std::string &what) {
        report(awaitExpr, at->getBeginLoc(), what);
    }

    void report(const Stmt *awaitExpr, SourceLocation at, const std::string &what) {
        record(at, what, "awaited", awaitExpr);
    }

    // One finding at `at`, told with the line of the await or call it belongs to.
    void record(SourceLocation at, const std::string &what, const char *how, const Stmt *of) {
        const SourceLocation here = m_sources.getFileLoc(at);
        const std::string path = file(here);
        if (!underRoot(path))
            return;
        const unsigned line = m_sources.getSpellingLineNumber(m_sources.getFileLoc(of->getBeginLoc()));
        findings.emplace(path + ":" + std::to_string(m_sources.getSpellingLineNumber(here)) + ":" +
                             std::to_string(m_sources.getSpellingColumnNumber(here)),
                         what + " (" + how + " on line " + std::to_string(line) + ")");
    }

    // What takes the temporary made by `e`, seen from the nodes above it.
    std::string takenBy(const std::vector<const Stmt *> &stack, const Expr *e) const {
        const Stmt *child = e;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            const Stmt *node = *it;
            if (node == child)
                continue;
            if (isa<ImplicitCastExpr, ParenExpr, CXXBindTemporaryExpr, MaterializeTemporaryExpr>(node)) {
                child = node;
                continue;
            }
            const auto argumentOf = [&](const auto *call, const FunctionDecl *callee) -> std::string {
                for (unsigned i = 0; i < call->getNumArgs(); ++i) {
                    if (call->getArg(i) != child)
                        continue;
                    const unsigned index = isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(callee) ? i - 1 : i;
                    if (i == 0 && isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(callee))
                        return "the object `" + callee->getNameAsString() + "` is called on";
                    if (callee && index < callee->getNumParams()) {
                        const ParmVarDecl *p = callee->getParamDecl(index);
                        return "the " + spelled(p->getType()) + " parameter `" + p->getNameAsString() +
                               "` of `" + callee->getQualifiedNameAsString() + "`";
                    }
                    return "an argument of `" + (callee ? callee->getQualifiedNameAsString() : std::string("a call")) + "`";
                }
                return {};
            };
            if (const auto *call = dyn_cast<CallExpr>(node)) {
                const FunctionDecl *callee = call->getDirectCallee();
                if (const auto *member = dyn_cast<CXXMemberCallExpr>(call);
                    member && strip(member->getImplicitObjectArgument()) == strip(cast<Expr>(child)))
                    return "the object `" + (callee ? callee->getNameAsString() : std::string("a member")) +
                           "` is called on";
                const std::string arg = argumentOf(call, callee);
                return arg.empty() ? "a reference" : arg;
            }
            if (const auto *construct = dyn_cast<CXXConstructExpr>(node)) {
                const std::string arg = argumentOf(construct, construct->getConstructor());
                return arg.empty() ? "a reference" : arg;
            }
            if (const auto *member = dyn_cast<MemberExpr>(node)) {
                const auto *method = dyn_cast<CXXMethodDecl>(member->getMemberDecl());
                return method ? "the object `" + method->getNameAsString() + "` is called on"
                              : "the object whose `" + member->getMemberDecl()->getNameAsString() + "` is read";
            }
            if (isa<CXXStdInitializerListExpr>(node))
                return "a std::initializer_list";
            return "a reference";
        }
        return "a reference";
    }

    std::string kindOf(const Expr *made) const {
        const Expr *e = strip(made);
        const std::string type = typeName(made->getType());
        if (isa<ConditionalOperator, BinaryConditionalOperator>(e))
            return "the `?:` result";
        if (isa<InitListExpr, CXXStdInitializerListExpr>(e))
            return "a braced " + type;
        if (const auto *construct = dyn_cast<CXXConstructExpr>(e)) {
            if (construct->isListInitialization())
                return "a braced " + type;
            if (construct->getNumArgs() >= 1) {
                const Expr *from = strip(construct->getArg(0));
                if (isa<StringLiteral>(from))
                    return "a " + type + " made from a string literal";
                if (type.rfind("std::optional<", 0) == 0 && !construct->getConstructor()->isCopyOrMoveConstructor())
                    return "a conversion to " + type;
                if (!construct->getConstructor()->isCopyOrMoveConstructor() && !isa<CXXTemporaryObjectExpr>(construct))
                    return "a conversion to " + type;
            }
            return "a temporary " + type;
        }
        if (isa<CallExpr>(e)) {
            if (const SourceLocation begin = e->getBeginLoc(); begin.isMacroID()) {
                const StringRef macro = Lexer::getImmediateMacroName(begin, m_sources, m_context.getLangOpts());
                if (!macro.empty())
                    return "the " + type + " of " + macro.str() + "(...)";
            }
            return "a call's result (" + type + ")";
        }
        if (isa<LambdaExpr>(e))
            return "a lambda";
        return "a temporary " + type;
    }

    void walk(const Stmt *awaitExpr, const Stmt *s, std::vector<const Stmt *> &stack, bool root) {
        if (!s)
            return;
        if (isa<LambdaExpr>(s) && !root)
            return;  // its body runs in a frame of its own
        m_awaited.insert(s);
        if (const auto *inner = dyn_cast<CoawaitExpr>(s); inner && s != awaitExpr) {
            stack.push_back(s);
            walk(awaitExpr, inner->getOperand(), stack, true);
            stack.pop_back();
            return;
        }
        if (const auto *made = dyn_cast<MaterializeTemporaryExpr>(s); made && !root) {
            report(awaitExpr, made, kindOf(made->getSubExpr()) + " `" + text(made) + "` bound to " +
                                        takenBy(stack, made));
        } else if (const auto *choice = dyn_cast<AbstractConditionalOperator>(s);
                   choice && isRecordPrvalue(choice)) {
            // Reported once, where it is bound; by value it is a temporary of its own all the same.
            if (!isa_and_nonnull<MaterializeTemporaryExpr>(firstAbove(stack)))
                report(awaitExpr, choice, "the `?:` result `" + text(choice) + "` (" + typeName(choice->getType()) +
                                              ") made in the awaited expression");
        } else if (const auto *def = dyn_cast<CXXDefaultArgExpr>(s)) {
            const ParmVarDecl *p = def->getParam();
            if (p->getType()->isReferenceType() && containsTemporary(def->getExpr()))
                // A default argument has no place of its own at the call: the call's closing
                // parenthesis stands for it.
                report(awaitExpr, callEnd(stack), "the default argument of the " + spelled(p->getType()) + " parameter `" +
                                           p->getNameAsString() + "` binds a temporary to it");
        } else if (const auto *list = dyn_cast<InitListExpr>(s); list && !root && list->getType()->isRecordType()) {
            if (!isa_and_nonnull<MaterializeTemporaryExpr>(firstAbove(stack)))
                report(awaitExpr, list, "a braced " + typeName(list->getType()) + " `" + text(list) +
                                            "` made in the awaited expression");
        }
        // The awaited object itself (`co_await NextTurn{}`, a task returned by the call) is no
        // temporary of this kind: what is made to build it is.
        const bool wrapper = root && isa<ImplicitCastExpr, CXXBindTemporaryExpr, MaterializeTemporaryExpr,
                                         ExprWithCleanups, ParenExpr, CXXFunctionalCastExpr>(s);
        stack.push_back(s);
        for (const Stmt *child : s->children())
            walk(awaitExpr, child, stack, wrapper);
        stack.pop_back();
    }

    static SourceLocation callEnd(const std::vector<const Stmt *> &stack) {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (const auto *call = dyn_cast<CallExpr>(*it))
                return call->getRParenLoc();
            if (const auto *construct = dyn_cast<CXXConstructExpr>(*it))
                return construct->getEndLoc();
        }
        return {};
    }

    // The nearest node above that is not a cast, parentheses or a destructor's bookkeeping.
    static const Stmt *firstAbove(const std::vector<const Stmt *> &stack) {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (!isa<ImplicitCastExpr, ParenExpr, CXXBindTemporaryExpr>(*it))
                return *it;
        return nullptr;
    }

    static bool containsTemporary(const Stmt *s) {
        if (!s)
            return false;
        if (isa<MaterializeTemporaryExpr>(s))
            return true;
        if (isa<LambdaExpr>(s))
            return false;
        for (const Stmt *child : s->children())
            if (containsTemporary(child))
                return true;
        return false;
    }

    void checkAwait(const Stmt *awaitExpr, const Expr *operand) {
        const std::string path = file(awaitExpr->getBeginLoc());
        if (!underRoot(path))
            return;
        seen.insert(path);
        std::vector<const Stmt *> stack;
        walk(awaitExpr, operand, stack, true);
    }

    ASTContext &m_context;
    SourceManager &m_sources;
    std::map<FileID, std::string> m_paths;
    std::set<const Stmt *> m_awaited;  // every node of an awaited expression, lambdas' bodies aside
    std::vector<Called> m_calls;
};

class Consumer : public ASTConsumer {
public:
    void HandleTranslationUnit(ASTContext &context) override {
        Checker checker(context);
        checker.TraverseDecl(context.getTranslationUnitDecl());
        checker.finish();
    }
};

class Action : public ASTFrontendAction {
protected:
    std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance &, StringRef) override {
        return std::make_unique<Consumer>();
    }
};

}  // namespace

int main(int argc, const char **argv) {
    auto parser = tooling::CommonOptionsParser::create(argc, argv, category, llvm::cl::OneOrMore);
    if (!parser) {
        llvm::errs() << parser.takeError();
        return 2;
    }
    tooling::ClangTool tool(parser->getCompilations(), parser->getSourcePathList());
    // The project builds with g++: its warnings' flags mean nothing here, and clang's own headers
    // are found where the compiler is installed, not beside this tool.
    tool.appendArgumentsAdjuster(tooling::getClangSyntaxOnlyAdjuster());
    tool.appendArgumentsAdjuster(tooling::getInsertArgumentAdjuster(
        {"-w", "-Wno-unknown-warning-option"}, tooling::ArgumentInsertPosition::END));
    if (!resourceOption.empty())
        tool.appendArgumentsAdjuster(tooling::getInsertArgumentAdjuster(
            ("-resource-dir=" + resourceOption).c_str(), tooling::ArgumentInsertPosition::END));
    const int status = tool.run(tooling::newFrontendActionFactory<Action>().get());
    for (const auto &[where, what] : findings)
        llvm::outs() << where << ": " << what << "\n";
    for (const std::string &path : seen)
        llvm::outs() << "seen: " << path << "\n";
    return status == 0 ? 0 : 1;
}
