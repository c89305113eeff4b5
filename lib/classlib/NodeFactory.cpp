/* NodeFactory.cpp --
 *    The evaluator of the XML loader that builds a document tree.
 */
#include <vector>

#include "vma/Convert.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/XMLParse.h"

namespace vma {
namespace XMLParseLib {

using NodeLib::Node;

class NodeFactory : public virtual Evaluator {
public:
   NodeFactory();
   ~NodeFactory() override;

   void ToString(StringRef &out) const override;
   Node *EndDocument(void *const *items, int start, int count) override;
   Node *CreateProcessingInstruction(const StringRef &target, void *const *items,
                                     int start, int count) override;
   Node *CreateDoctype(const StringRef &name, const StringRef &publicId,
                       const StringRef &systemId, Node *subset) override;
   Node *CreateExternalSubset(void *const *items, int start, int count) override;
   Node *CreateElement(StringRef &prefix, StringRef &localName,
                       void *const *items, int start, int count) override;
   Node *EndElement(Node *element, void *const *items, int start,
                    int count) override;
   Node *CreateEntityRef(const StringRef &name) override;
   Node *CreateCharRef(char c, const StringRef &digits) override;
   void StartCData(StringLib::StringBuffer *&buffer, Node *&node) override;
   Node *EndCData(StringLib::StringBuffer *buffer, Node *node) override;
   void StartComment(StringLib::StringBuffer *&buffer, Node *&node) override;
   Node *EndComment(StringLib::StringBuffer *buffer, Node *node) override;
   void StartText(StringLib::StringBuffer *&buffer, Node *&node) override;
   Node *EndText(StringLib::StringBuffer *buffer, Node *node) override;
   void StartDocument() override;
   void DeleteNode(Node *node) override;

private:
   void StartString(NodeLib::NodeType *type, StringLib::StringBuffer *&buffer,
                    Node *&node);

   Node *document;
   NodeLib::NodeType *cdataType;
   NodeLib::NodeType *charRefType;
   NodeLib::NodeType *commentType;
   NodeLib::NodeType *declarationType;
   NodeLib::NodeType *documentType;
   NodeLib::NodeType *elementType;
   NodeLib::NodeType *externalType;
   NodeLib::NodeType *entityRefType;
   NodeLib::NodeType *processingInstType;
   NodeLib::NodeType *staticTextType;
   NodeLib::NodeType *textType;
};


namespace {

/* Links the node items as node's children, in order. */
void
AdoptChildren(Node *node, void *const *items, int start, int count)
{
   if (count < 1) {
      return;
   }
   std::vector<Node *> children(count);
   for (int i = 0; i < count; i++) {
      children[i] = static_cast<Node *>(items[start + i]);
   }
   node->SetChildren(children.data(), 0, count);
}


/* Takes the (name, value) text pairs over as node's attributes. A name
 * without its value (an odd count) is freed. */
void
AdoptAttributes(Node *node, void *const *items, int start, int count)
{
   int i = 0;
   for (; i + 1 < count; i += 2) {
      char *name = static_cast<char *>(items[start + i]);
      char *value = static_cast<char *>(items[start + i + 1]);
      StringRef valueRef;
      valueRef.SetCopy(StringRef::OWNED, value, StrLen(value));
      node->SetAttribute(StringRef(name), valueRef);
      DeleteChars(name);
   }
   if (i < count) {
      DeleteChars(static_cast<char *>(items[start + i]));
   }
}

} // namespace


NodeFactory::NodeFactory()
   : document(nullptr), cdataType(NodeLib::CDataNodeType),
     charRefType(NodeLib::CharRefNodeType), commentType(NodeLib::CommentNodeType),
     declarationType(NodeLib::DeclarationNodeType),
     documentType(NodeLib::DocumentNodeType), elementType(NodeLib::ElementNodeType),
     externalType(NodeLib::ExternalNodeType),
     entityRefType(NodeLib::EntityRefNodeType),
     processingInstType(NodeLib::ProcessingInstNodeType),
     staticTextType(NodeLib::StaticTextNodeType), textType(NodeLib::TextNodeType)
{
   document = NodeLib::NewDocument(documentType);
}


/* A document never handed out (the Load failed or never ran) would
 * otherwise be lost. */
NodeFactory::~NodeFactory()
{
   if (document != nullptr) {
      document->DeleteTree();
   }
}


void
NodeFactory::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "NodeFactory", out);
}


Node *
NodeFactory::EndDocument(void *const *items, int start, int count)
{
   if (document == nullptr) {
      document = NodeLib::NewDocument(documentType);
   }
   AdoptChildren(document, items, start, count);
   Node *result = document;
   document = nullptr;
   return result;
}


Node *
NodeFactory::CreateProcessingInstruction(const StringRef &target,
                                         void *const *items, int start, int count)
{
   Node *node = NodeLib::NewTextElement(processingInstType, target);
   AdoptAttributes(node, items, start, count);
   return node;
}


Node *
NodeFactory::CreateDoctype(const StringRef &name, const StringRef &publicId,
                           const StringRef &systemId, Node *subset)
{
   Node *children[4] = {
      NodeLib::NewTextElement(staticTextType, name),
      NodeLib::NewTextElement(staticTextType, publicId),
      NodeLib::NewTextElement(staticTextType, systemId),
      subset,
   };
   Node *node = NodeLib::NewElement(declarationType);
   node->SetChildren(children, 0, subset != nullptr ? 4 : 3);
   return node;
}


Node *
NodeFactory::CreateExternalSubset(void *const *items, int start, int count)
{
   Node *node = NodeLib::NewElement(externalType);
   AdoptChildren(node, items, start, count);
   return node;
}


Node *
NodeFactory::CreateElement(StringRef &prefix, StringRef &localName,
                           void *const *items, int start, int count)
{
   Node *node = NodeLib::NewElement(elementType);
   node->SetName(prefix.Detach(), localName.Detach());
   AdoptAttributes(node, items, start, count);
   return node;
}


Node *
NodeFactory::EndElement(Node *element, void *const *items, int start, int count)
{
   AdoptChildren(element, items, start, count);
   return element;
}


Node *
NodeFactory::CreateEntityRef(const StringRef &name)
{
   return NodeLib::NewTextElement(entityRefType, name);
}


Node *
NodeFactory::CreateCharRef(char c, const StringRef &digits)
{
   Node *node = NodeLib::NewTextElement(charRefType, digits);
   Node *character = NodeLib::NewTextElement(
      staticTextType, StringRef(StringRef::BORROWED, &c, c != '\0' ? 1 : 0));
   node->SetChildren(&character, 0, 1);
   return node;
}


void
NodeFactory::StartString(NodeLib::NodeType *type, StringLib::StringBuffer *&buffer,
                         Node *&node)
{
   node = NodeLib::NewStringNode(type);
   buffer = node->AsStringBuffer();
}


void
NodeFactory::StartCData(StringLib::StringBuffer *&buffer, Node *&node)
{
   StartString(cdataType, buffer, node);
}


Node *
NodeFactory::EndCData(StringLib::StringBuffer *, Node *node)
{
   return node;
}


void
NodeFactory::StartComment(StringLib::StringBuffer *&buffer, Node *&node)
{
   StartString(commentType, buffer, node);
}


Node *
NodeFactory::EndComment(StringLib::StringBuffer *, Node *node)
{
   return node;
}


void
NodeFactory::StartText(StringLib::StringBuffer *&buffer, Node *&node)
{
   StartString(textType, buffer, node);
}


Node *
NodeFactory::EndText(StringLib::StringBuffer *, Node *node)
{
   return node;
}


void
NodeFactory::StartDocument()
{
   if (document != nullptr) {
      document->DeleteTree();
   }
   document = NodeLib::NewDocument(documentType);
}


/* What a failed load leaves can be nested as deeply as the input is
 * long, so the subtree is walked without recursion. */
void
NodeFactory::DeleteNode(Node *node)
{
   std::vector<Node *> nodes;
   Node *n = node;
   while (n != nullptr) {
      nodes.push_back(n);
      if (n->GetFirstChild() != nullptr) {
         n = n->GetFirstChild();
         continue;
      }
      while (n != node && n->GetNextSibling() == nullptr) {
         n = n->GetParent();
      }
      n = n != node ? n->GetNextSibling() : nullptr;
   }
   for (Node *each : nodes) {
      each->Release();
   }
}


Evaluator *
NewNodeFactory()
{
   return new NodeFactory();
}

} // namespace XMLParseLib
} // namespace vma
