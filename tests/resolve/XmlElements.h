#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

// The attributes of every element with a given name, in document order.
namespace XmlElements {

using Attributes = QHash<QString, QString>;

inline QList<Attributes> all(const QString& document, const QString& name)
{
    QList<Attributes> out;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name) {
            Attributes attributes;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                attributes.insert(attribute.name().toString(), attribute.value().toString());
            out.append(attributes);
        }
    }
    return out;
}

// One attribute of every element with that name.
inline QStringList values(const QString& document, const QString& name, const QString& attribute)
{
    QStringList out;
    for (const Attributes& element : all(document, name))
        out.append(element.value(attribute));
    return out;
}

} // namespace XmlElements
