// Precompiler expressions ('#if', '#elif', '#eval', '#evalfloat', '$evalint',
// '$evalfloat') and the source handles game modules read script files through
// (export slots 126 to 129).
//
// [SECTION] Gathering: PC_EvaluateLine, PC_EvaluateDollarCall
// [SECTION] Evaluation: PC_EvaluateExpression, PC_PushEvaluationResult
// [SECTION] Source handles
#include "botlib/script/script.h"

#include <math.h>
#include <string.h>

#include "botlib/bl_local.h"

// Turns tokens from a precompiler source into one result, held as an integer and a float side by
// side. PC_EvaluateLine and PC_EvaluateDollarCall gather the tokens into a list they own, and
// PC_EvaluateExpression computes that list without changing it, so both callers free it whether or
// not the evaluation succeeds. PC_PushEvaluationResult is the way back, turning a result into
// tokens that can be read again. The lower part stands apart: a table of open sources reached
// through small integer handles, each usable from PC_OpenSourceHandle until PC_CloseSourceHandle.
constexpr int MAX_EVAL_VALUES = 64;
// Parentheses and the sign of a negative number take no slot in either array, and "defined ( X )"
// takes a single value slot, so long expressions fit as long as they stay within 64 real operands
// and 64 real operators.
constexpr int MAX_EVAL_OPERATORS = 64;

// ---------------------------------------------------------------------------
// [SECTION] Gathering

static void PC_AppendCopy(ScriptToken **first, ScriptToken **last, const ScriptToken *token) {
    // The caller's token is a local that its next read overwrites, so the list needs a copy of its
    // own. Order is kept because the copy goes behind *last; *first changes only while the list is
    // still empty.
    ScriptToken *t = PC_DuplicateToken(token);
    if (*last)
        (*last)->next = t;
    else
        *first = t;
    *last = t;
}

static void PC_FreeList(ScriptToken *list) {
    while (list) {
        // The link has to be read before the token is released. A null list is fine and does
        // nothing, which the callers rely on when the very first token fails.
        ScriptToken *next = list->next;
        PC_FreeToken(list);
        list = next;
    }
}

// One gathered token: names after "defined" stay as they are, other names
// expand. 1 kept or expanded, 0 after an error.
static int PC_GatherExpressionToken(PrecompilerSource *source, ScriptToken *token, int *defined,
                                    ScriptToken **first, ScriptToken **last) {
    // The flag in *defined lives in the caller because it must last from one token to the next. In
    // "defined ( X )" the parenthesis goes through the punctuation branch, which leaves the flag
    // set, so X is still kept unexpanded and may be a name without a define.
    if (token->type == TOKEN_NAME) {
        if (*defined) {
            *defined = 0;
            PC_AppendCopy(first, last, token);
        } else if (!strcmp(token->text, "defined")) {
            *defined = 1;
            PC_AppendCopy(first, last, token);
        } else {
            // Nothing is appended for an expanded name. The list is not handed to
            // PC_ExpandDefineInPlace, so what the expansion yields can arrive only through the
            // caller's next reads, and names inside it pass through this function again.
            PrecompilerDefine *define = PC_LookupDefine(source, token->text);
            if (!define) {
                PC_SourceError(source, "can't evaluate %s, not defined", token->text);
                return 0;
            }
            if (!PC_ExpandDefineInPlace(source, token, define))
                return 0;
        }
        return 1;
    }
    if (token->type == TOKEN_NUMBER || token->type == TOKEN_PUNCTUATION) {
        PC_AppendCopy(first, last, token);
        return 1;
    }
    // Strings and literals end up here, since they have no numeric value to compute with.
    PC_SourceError(source, "can't evaluate %s", token->text);
    return 0;
}

// Both outputs are zeroed first, so a caller that ignores the return value still finds 0 after an
// error.
int PC_EvaluateLine(PrecompilerSource *source, int32_t *intValue, float *floatValue, int integerMode) {
    *intValue = 0;
    *floatValue = 0;
    ScriptToken token;
    if (!PC_ReadLineToken(source, &token)) {
        PC_SourceError(source, "no value after #if/#elif");
        return 0;
    }
    ScriptToken *first = nullptr, *last = nullptr;
    int defined = 0;
    // The first token was read above to tell an empty line from a real expression, so the loop
    // handles a token before it reads the next one.
    do {
        if (!PC_GatherExpressionToken(source, &token, &defined, &first, &last)) {
            // A failed token leaves the earlier copies in the list, and they have no other owner.
            PC_FreeList(first);
            return 0;
        }
    } while (PC_ReadLineToken(source, &token));
    int ok = PC_EvaluateExpression(source, first, intValue, floatValue, integerMode);
    PC_FreeList(first);
    return ok;
}

// Works like PC_EvaluateLine but reads with PC_ReadSourceToken, and the end is set by the matching
// parenthesis, not by the line.
int PC_EvaluateDollarCall(PrecompilerSource *source, int32_t *intValue, float *floatValue, int integerMode) {
    *intValue = 0;
    *floatValue = 0;
    ScriptToken token;
    if (!PC_ReadSourceToken(source, &token) || strcmp(token.text, "(")) {
        PC_SourceError(source, "no leading ( after $evalint/$evalfloat");
        return 0;
    }
    if (!PC_ReadSourceToken(source, &token)) {
        PC_SourceError(source, "nothing to evaluate");
        return 0;
    }
    ScriptToken *first = nullptr, *last = nullptr;
    // The opening parenthesis is already consumed, so depth starts at 1. For "(2 * (3 + 4))" it
    // goes to 2 and back to 1 at the inner pair, and the last ")" brings it to 0 and ends the loop
    // before it is gathered.
    int defined = 0, depth = 1;
    do {
        if (token.type == TOKEN_PUNCTUATION) {
            if (token.subtype == PUNCT_PAREN_OPEN)
                depth++;
            else if (token.subtype == PUNCT_PAREN_CLOSE && --depth <= 0)
                break;
        }
        if (!PC_GatherExpressionToken(source, &token, &defined, &first, &last)) {
            PC_FreeList(first);
            return 0;
        }
    } while (PC_ReadSourceToken(source, &token));
    // With "()" the loop stops at once and first is still null; PC_EvaluateExpression reports that
    // as an error.
    int ok = PC_EvaluateExpression(source, first, intValue, floatValue, integerMode);
    PC_FreeList(first);
    return ok;
}

// ---------------------------------------------------------------------------
// [SECTION] Evaluation

struct EvalValue {
    int32_t    intValue;
    float      floatValue;
    int        depth;
    EvalValue *prev, *next;
};

// One operator waiting to be applied, in source order. Depth is the number of parentheses open
// around it and outranks priority when two neighbours are compared.
struct EvalOperator {
    int           op;
    int           priority;
    int           depth;
    EvalOperator *prev, *next;
};

// A higher number binds tighter. "?" and ":" share the lowest level, so everything on either side
// of them is computed first, and their equal priority lets "?" be applied before the ":" that
// follows it.
static int PC_OperatorPriority(int op) {
    switch (op) {
    case PUNCT_BIN_NOT: case PUNCT_LOGIC_NOT: return 16;
    case PUNCT_MUL: case PUNCT_DIV: case PUNCT_MOD: return 15;
    case PUNCT_ADD: case PUNCT_SUB: return 14;
    case PUNCT_RSHIFT: case PUNCT_LSHIFT: return 13;
    case PUNCT_GE: case PUNCT_LE: case PUNCT_GT: case PUNCT_LT: return 12;
    case PUNCT_EQ: case PUNCT_NE: return 11;
    case PUNCT_BIN_AND: return 10;
    case PUNCT_BIN_XOR: return 9;
    case PUNCT_BIN_OR: return 8;
    case PUNCT_LOGIC_AND: return 7;
    case PUNCT_LOGIC_OR: return 6;
    case PUNCT_QUESTION: case PUNCT_COLON: return 5;
    default: return 0;
    }
}

// The range test leans on the identifiers following table order in the lexer: "&&" is 5 and "?" is
// 43, so ">>=", "<<=", "..." and "##" fall below, and braces, brackets, "\", "#" and "$" above.
// Parentheses are also above, which is why the evaluator handles them before it asks here.
static int PC_IsInvalidOperator(int op) {
    if (op < PUNCT_LOGIC_AND || op > PUNCT_QUESTION)
        return 1;
    switch (op) {
    case PUNCT_MUL_ASSIGN: case PUNCT_DIV_ASSIGN: case PUNCT_MOD_ASSIGN: case PUNCT_ADD_ASSIGN:
    case PUNCT_SUB_ASSIGN: case PUNCT_AND_ASSIGN: case PUNCT_OR_ASSIGN: case PUNCT_XOR_ASSIGN:
    case PUNCT_ASSIGN: case PUNCT_POINTER: case PUNCT_SCOPE: case PUNCT_MEMBER_POINTER:
    case PUNCT_DOT: case PUNCT_COMMA: case PUNCT_SEMICOLON:
        return 1;
    default:
        return 0;
    }
}

// Integer parts wrap in 32 bits; the one division that traps on x86 (the
// smallest integer by -1) gives the wrapped result instead.
static int32_t PC_Divide(int32_t a, int32_t b) {
    // The divisor must not be zero; the evaluator checks that before the call. For -2147483648 by
    // -1 the unsigned subtraction gives 2147483648, which is the same bit pattern as the input.
    if (b == -1)
        return (int32_t)(0u - (uint32_t)a);
    return a / b;
}
static int32_t PC_Remainder(int32_t a, int32_t b) {
    // The remainder by -1 is 0 for any integer, so the answer needs no division, which could trap
    // just as in PC_Divide.
    if (b == -1)
        return 0;
    return a % b;
}

// Works in two passes. The first checks the syntax and splits the tokens into a value list and an
// operator list; the second applies one operator at a time until none are left. integerMode
// decides which operators are legal, which part is tested for a zero divisor and which part
// chooses a "?:" branch.
int PC_EvaluateExpression(PrecompilerSource *source, ScriptToken *tokens, int32_t *intValue, float *floatValue,
                          int integerMode) {
    EvalValue values[MAX_EVAL_VALUES];
    EvalOperator operators[MAX_EVAL_OPERATORS];
    int valueCount = 0, operatorCount = 0;
    EvalValue *firstValue = nullptr, *lastValue = nullptr;
    EvalOperator *firstOp = nullptr, *lastOp = nullptr;
    *intValue = 0;
    *floatValue = 0;

    if (!tokens) {
        PC_SourceError(source, "trailing operator in #if/#elif");
        return 0;
    }
    int depth = 0, lastWasValue = 0, negative = 0;
    for (ScriptToken *t = tokens; t; t = t->next) {
        if (t->type == TOKEN_NAME || t->type == TOKEN_NUMBER) {
            // Two values need an operator between them, and a minus sign is accepted before a
            // number but not before "defined".
            if (lastWasValue || (t->type == TOKEN_NAME && negative)) {
                PC_SourceError(source, "syntax error in #if/#elif");
                return 0;
            }
            int32_t iv;
            float fv;
            if (t->type == TOKEN_NAME) {
                if (strcmp(t->text, "defined")) {
                    PC_SourceError(source, "undefined name %s in #if/#elif", t->text);
                    return 0;
                }
                // The inner steps move t along the list themselves. On success t rests on the name
                // or on its ")", and the loop's own step goes past it; these parentheses therefore
                // never reach the depth count.
                t = t->next;
                int brace = 0;
                if (t && !strcmp(t->text, "(")) {
                    brace = 1;
                    t = t->next;
                }
                if (!t || t->type != TOKEN_NAME) {
                    PC_SourceError(source, "defined without name in #if/#elif");
                    return 0;
                }
                iv = PC_LookupDefine(source, t->text) ? 1 : 0;
                fv = (float)iv;
                if (brace) {
                    t = t->next;
                    if (!t || strcmp(t->text, ")")) {
                        PC_SourceError(source, "defined without ) in #if/#elif");
                        return 0;
                    }
                }
            } else {
                iv = (int32_t)t->intValue;
                fv = t->floatValue;
                if (negative) {
                    // Negating in unsigned arithmetic avoids signed overflow. The magnitude
                    // 2147483648 is already the smallest integer after the cast, and it stays that
                    // value here.
                    iv = (int32_t)(0u - (uint32_t)iv);
                    fv = -fv;
                }
            }
            if (valueCount >= MAX_EVAL_VALUES) {
                PC_SourceError(source, "out of value space");
                return 0;
            }
            EvalValue *v = &values[valueCount++];
            v->intValue = iv;
            v->floatValue = fv;
            v->depth = depth;
            v->prev = lastValue;
            v->next = nullptr;
            if (lastValue)
                lastValue->next = v;
            else
                firstValue = v;
            lastValue = v;
            lastWasValue = 1;
            negative = 0;
            continue;
        }
        if (t->type != TOKEN_PUNCTUATION) {
            PC_SourceError(source, "unknown %s in #if/#elif", t->text);
            return 0;
        }
        // A sign must be followed directly by a number, so "-(2)" and "- -2" are errors.
        if (negative) {
            PC_SourceError(source, "misplaced minus sign in #if/#elif");
            return 0;
        }
        int op = t->subtype;
        // Parentheses get no node. They only change the depth stored in the values and operators
        // that follow.
        if (op == PUNCT_PAREN_OPEN) {
            depth++;
            continue;
        }
        if (op == PUNCT_PAREN_CLOSE) {
            if (depth <= 0) {
                PC_SourceError(source, "too many ) in #if/#elsif");
                return 0;
            }
            depth--;
            continue;
        }
        // These operators work on bits or whole numbers, so they have no float result. In integer
        // mode they are allowed and leave the float part of the left operand as it was.
        if (!integerMode && (op == PUNCT_RSHIFT || op == PUNCT_LSHIFT || op == PUNCT_MOD || op == PUNCT_BIN_AND ||
                             op == PUNCT_BIN_OR || op == PUNCT_BIN_XOR || op == PUNCT_BIN_NOT)) {
            PC_SourceError(source, "illigal operator %s on floating point operands", t->text);
            return 0;
        }
        if (PC_IsInvalidOperator(op)) {
            PC_SourceError(source, "invalid operator %s in #if/#elif", t->text);
            return 0;
        }
        // The identifiers of "++" and "--" lie inside the accepted range, so they need a test of
        // their own.
        if (op == PUNCT_INC || op == PUNCT_DEC) {
            PC_SourceError(source, "++ or -- used in #if/#elif");
            return 0;
        }
        // A minus is a subtraction after a value and a sign anywhere else. In "3 - -2" the first
        // becomes an operator and the second is folded into the number, giving 3 - (-2) = 5.
        if (op == PUNCT_SUB && !lastWasValue) {
            negative = 1;
            continue;
        }
        // "!" and "~" stand in front of their operand and the others stand behind one, so the two
        // groups need opposite states of lastWasValue. Leaving it at 0 afterwards makes an operand
        // compulsory.
        if (op == PUNCT_BIN_NOT || op == PUNCT_LOGIC_NOT) {
            if (lastWasValue) {
                PC_SourceError(source, "! or ~ after value in #if/#elif");
                return 0;
            }
        } else if (!lastWasValue) {
            PC_SourceError(source, "operator %s after operator in #if/#elif", t->text);
            return 0;
        }
        if (operatorCount >= MAX_EVAL_OPERATORS) {
            PC_SourceError(source, "out of operator space");
            return 0;
        }
        EvalOperator *o = &operators[operatorCount++];
        o->op = op;
        o->priority = PC_OperatorPriority(op);
        o->depth = depth;
        o->prev = lastOp;
        o->next = nullptr;
        if (lastOp)
            lastOp->next = o;
        else
            firstOp = o;
        lastOp = o;
        lastWasValue = 0;
    }
    if (!lastWasValue) {
        PC_SourceError(source, "trailing operator in #if/#elif");
        return 0;
    }
    if (depth > 0) {
        PC_SourceError(source, "too many ( in #if/#elif");
        return 0;
    }

    // The condition of a "?" has to be remembered here, because its value leaves the list before
    // the matching ":" is applied. Just one condition can wait at a time.
    int questionPending = 0;
    int32_t questionInt = 0;
    float questionFloat = 0;
    while (firstOp) {
        EvalValue *v = firstValue;
        EvalOperator *o = firstOp;
        // Finds the first operator that the next one does not outrank, and keeps v on its left
        // operand. In "2 + 3 * 4" the walk moves on to "*", giving 12 and then 14. In "10 - 4 - 3"
        // equal priority stops it at the first "-", giving 6 and then 3. In "(2 + 3) * 4" the drop
        // in depth stops it at "+", giving 5 and then 20.
        for (; o->next; o = o->next) {
            if (o->next->depth < o->depth)
                break;
            if (o->next->depth == o->depth && o->next->priority <= o->priority)
                break;
            // A binary operator has an operand on its left, so passing it also passes one value.
            // "!" and "~" have none: in "1 + !0" the walk steps from 1 to 0 at "+" and stops there
            // for "!".
            if (o->op != PUNCT_BIN_NOT && o->op != PUNCT_LOGIC_NOT)
                v = v->next;
            if (!v) {
                PC_SourceError(source, "mising values in #if/#elif");
                return 0;
            }
        }
        // The result is written into the left operand v1, which stays in the list and takes the
        // place of the whole subexpression.
        EvalValue *v1 = v, *v2 = v->next;
        int unary = o->op == PUNCT_BIN_NOT || o->op == PUNCT_LOGIC_NOT;
        if (!unary && !v2) {
            PC_SourceError(source, "mising values in #if/#elif");
            return 0;
        }
        switch (o->op) {
        case PUNCT_LOGIC_NOT:
            v1->intValue = !v1->intValue;
            v1->floatValue = !v1->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_BIN_NOT:
            v1->intValue = ~v1->intValue;
            break;
        case PUNCT_MUL:
            v1->intValue = (int32_t)((uint32_t)v1->intValue * (uint32_t)v2->intValue);
            v1->floatValue *= v2->floatValue;
            break;
        case PUNCT_DIV:
            // only the part the mode uses must be non-zero: 1 / 0.5 has an integer part of 0
            if (integerMode ? !v2->intValue : !v2->floatValue) {
                PC_SourceError(source, "divide by zero in #if/#elif");
                return 0;
            }
            // In float mode the divisor's integer part may still be 0, and dividing by it would
            // trap, so the integer part is then left alone.
            if (v2->intValue)
                v1->intValue = PC_Divide(v1->intValue, v2->intValue);
            v1->floatValue = v2->floatValue ? v1->floatValue / v2->floatValue : 0;
            break;
        case PUNCT_MOD:
            if (!v2->intValue) {
                PC_SourceError(source, "divide by zero in #if/#elif");
                return 0;
            }
            v1->intValue = PC_Remainder(v1->intValue, v2->intValue);
            break;
        case PUNCT_ADD:
            v1->intValue = (int32_t)((uint32_t)v1->intValue + (uint32_t)v2->intValue);
            v1->floatValue += v2->floatValue;
            break;
        case PUNCT_SUB:
            v1->intValue = (int32_t)((uint32_t)v1->intValue - (uint32_t)v2->intValue);
            v1->floatValue -= v2->floatValue;
            break;
        case PUNCT_LSHIFT:
            // The mask keeps the shift count in 0 to 31, since larger or negative counts are
            // undefined in C++. A count of 33 shifts by 1.
            v1->intValue = (int32_t)((uint32_t)v1->intValue << (v2->intValue & 31));
            break;
        case PUNCT_RSHIFT:
            v1->intValue = v1->intValue >> (v2->intValue & 31);
            break;
        case PUNCT_GE:
            v1->intValue = v1->intValue >= v2->intValue;
            v1->floatValue = v1->floatValue >= v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_LE:
            v1->intValue = v1->intValue <= v2->intValue;
            v1->floatValue = v1->floatValue <= v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_GT:
            v1->intValue = v1->intValue > v2->intValue;
            v1->floatValue = v1->floatValue > v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_LT:
            v1->intValue = v1->intValue < v2->intValue;
            v1->floatValue = v1->floatValue < v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_EQ:
            v1->intValue = v1->intValue == v2->intValue;
            v1->floatValue = v1->floatValue == v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_NE:
            v1->intValue = v1->intValue != v2->intValue;
            v1->floatValue = v1->floatValue != v2->floatValue ? 1.0f : 0.0f;
            break;
        case PUNCT_BIN_AND: v1->intValue &= v2->intValue; break;
        case PUNCT_BIN_OR: v1->intValue |= v2->intValue; break;
        case PUNCT_BIN_XOR: v1->intValue ^= v2->intValue; break;
        case PUNCT_LOGIC_AND:
            v1->intValue = v1->intValue && v2->intValue;
            v1->floatValue = (v1->floatValue != 0 && v2->floatValue != 0) ? 1.0f : 0.0f;
            break;
        case PUNCT_LOGIC_OR:
            v1->intValue = v1->intValue || v2->intValue;
            v1->floatValue = (v1->floatValue != 0 || v2->floatValue != 0) ? 1.0f : 0.0f;
            break;
        case PUNCT_QUESTION:
            if (questionPending) {
                PC_SourceError(source, "? after ? in #if/#elif");
                return 0;
            }
            questionInt = v1->intValue;
            questionFloat = v1->floatValue;
            questionPending = 1;
            break;
        case PUNCT_COLON:
            if (!questionPending) {
                PC_SourceError(source, ": without ? in #if/#elif");
                return 0;
            }
            // v1 already holds the branch for a true condition, so only a false one needs a copy:
            // "0 ? 7 : 9" drops the 0, then replaces 7 with 9. Both branches have been computed by
            // now, so a division by zero in the branch not taken is still an error.
            if (integerMode) {
                if (!questionInt)
                    v1->intValue = v2->intValue;
            } else if (!questionFloat) {
                v1->floatValue = v2->floatValue;
            }
            questionPending = 0;
            break;
        default:
            break;
        }
        // the used values and the operator leave their lists
        EvalValue *gone = nullptr;
        // "?" uses up its condition, which is on its left. Other binary operators use up the right
        // operand, and the unary ones changed theirs in place and remove nothing.
        if (o->op == PUNCT_QUESTION)
            gone = v1;
        else if (!unary)
            gone = v2;
        if (gone) {
            if (gone->prev)
                gone->prev->next = gone->next;
            else
                firstValue = gone->next;
            if (gone->next)
                gone->next->prev = gone->prev;
        }
        if (o->prev)
            o->prev->next = o->next;
        else
            firstOp = o->next;
        if (o->next)
            o->next->prev = o->prev;
    }
    // The value left at the head is the result. Both parts are handed out, though in float mode
    // the integer part may not match the float.
    if (firstValue) {
        *intValue = firstValue->intValue;
        *floatValue = firstValue->floatValue;
    }
    return 1;
}

// The result of '#eval' and friends goes back into the stream: the magnitude as
// a number, behind a "-" when negative.
void PC_PushEvaluationResult(PrecompilerSource *source, int32_t intValue, float floatValue, int integerMode) {
    // Needs a script on the source's stack, because the line number and the cursor are taken from
    // it. Start and end of the white space are the same position, which marks the token as having
    // none before it.
    ScriptToken token;
    memset(&token, 0, sizeof(token));
    BotScript *script = source->scriptStack;
    token.line = script->line;
    token.whiteSpaceStart = script->cursor;
    token.whiteSpaceEnd = script->cursor;
    token.type = TOKEN_NUMBER;
    int negative;
    if (integerMode) {
        negative = intValue < 0;
        // Subtracting from 0u also works for the smallest integer: -2147483648 becomes 2147483648,
        // which a signed negation could not hold.
        uint32_t magnitude = negative ? 0u - (uint32_t)intValue : (uint32_t)intValue;
        Com_sprintf(token.text, sizeof(token.text), "%u", magnitude);
        token.subtype = NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_LONG;
        token.intValue = magnitude;
        token.floatValue = (float)magnitude;
    } else {
        negative = floatValue < 0;
        float magnitude = fabsf(floatValue);
        // The text is rounded to two decimals while floatValue keeps the full magnitude. For -2.5
        // the token has the text "2.50", a float value of 2.5 and an integer value of 2.
        Com_sprintf(token.text, sizeof(token.text), "%1.2f", magnitude);
        token.subtype = NUMBER_DECIMAL | NUMBER_FLOAT | NUMBER_LONG;
        token.floatValue = magnitude;
        // Converting a float outside the unsigned range is undefined, so large values are held at
        // the maximum. Not-a-number fails the comparison and ends there too.
        token.intValue = magnitude < 4294967296.0f ? (uint32_t)magnitude : 0xffffffffu;
    }
    // The number is put back before the minus, so that the minus, put back last, is the first to
    // be read.
    PC_UnreadSourceToken(source, &token);
    if (negative) {
        // The copy keeps the line and white space fields; the text, type, subtype and values are
        // replaced.
        ScriptToken minus = token;
        Com_sprintf(minus.text, sizeof(minus.text), "-");
        minus.type = TOKEN_PUNCTUATION;
        minus.subtype = PUNCT_SUB;
        minus.intValue = 0;
        minus.floatValue = 0;
        PC_UnreadSourceToken(source, &minus);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Source handles

static PrecompilerSource *pcSourceHandles[MAX_SOURCE_HANDLES];

// Entry 0 is never used, so that 0 can mean failure to the callers. A handle out of range and a
// handle whose slot is empty both give null.
static PrecompilerSource *PC_SourceFromHandle(int handle) {
    if (handle < 1 || handle >= MAX_SOURCE_HANDLES)
        return nullptr;
    return pcSourceHandles[handle];
}

// Takes the lowest free slot. The slot is found before the file is opened, so a full table returns
// 0 with nothing to close again, and a failed open leaves the slot free.
int PC_OpenSourceHandle(const char *file) {
    int i;
    for (i = 1; i < MAX_SOURCE_HANDLES; i++)
        if (!pcSourceHandles[i])
            break;
    if (i >= MAX_SOURCE_HANDLES)
        return 0;
    // module files are looked up from the root of the game's files
    PC_SetScriptFolder("");
    PrecompilerSource *source = PC_OpenSourceFile(file);
    if (!source)
        return 0;
    pcSourceHandles[i] = source;
    return i;
}

int PC_CloseSourceHandle(int handle) {
    PrecompilerSource *source = PC_SourceFromHandle(handle);
    if (!source)
        return 0;
    PC_CloseSource(source);
    // Clearing the slot makes the handle invalid and lets a later open return the same number.
    pcSourceHandles[handle] = nullptr;
    return 1;
}

// Writes to *out even when the read gives 0, as an empty token with type 0. It is left untouched
// only when the handle is not valid.
int PC_ReadHandleToken(int handle, PrecompilerHandleToken *out) {
    PrecompilerSource *source = PC_SourceFromHandle(handle);
    if (!source)
        return 0;
    ScriptToken token;
    int result = PC_NextToken(source, &token);
    if (!result) {
        token.text[0] = 0;
        token.type = 0;
        token.subtype = 0;
        token.intValue = 0;
        token.floatValue = 0;
    }
    // Strings lose their double quotes here, while literals keep their single ones. The type still
    // tells a string from a name with the same text.
    if (token.type == TOKEN_STRING)
        BotStripQuotes(token.text);
    out->type = token.type;
    out->subtype = token.subtype;
    // The value is unsigned inside the precompiler and signed for the caller, so 4294967295
    // arrives as -1.
    out->intValue = (int32_t)token.intValue;
    out->floatValue = token.floatValue;
    Y_strncpyz(out->text, token.text, sizeof(out->text));
    return result;
}

int PC_HandleFileAndLine(int handle, char *file, int *line) {
    PrecompilerSource *source = PC_SourceFromHandle(handle);
    if (!source)
        return 0;
    // The buffer passed as file must hold MAX_TOKEN characters. The name is that of the source,
    // while the line is that of the script on top of its stack, or 0 when no script is left.
    Y_strncpyz(file, source->fileName, MAX_TOKEN);
    *line = source->scriptStack ? source->scriptStack->line : 0;
    return 1;
}

// Reports and does not close. The name shown is that of the script on top of the stack when there
// is one, otherwise that of the source.
void PC_ReportOpenHandles(void) {
    for (int i = 1; i < MAX_SOURCE_HANDLES; i++) {
        PrecompilerSource *source = pcSourceHandles[i];
        if (source)
            botImport.Print(BOTLIB_PRINT_ERROR, "file %s still open in precompiler\n",
                            source->scriptStack ? source->scriptStack->fileName : source->fileName);
    }
}
