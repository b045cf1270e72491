/*
 * Registers a GTK text cell renderer subclass that holds one pixbuf, paints it at the cell's left
 * and hands the remaining area to the ordinary text drawing. kvUseIconTextCell converts the icon
 * bundles to 16x16 pixbufs it holds references to, replaces the column's cells with one such
 * renderer, and installs a cell-data function. For each row GTK draws, that function asks the
 * caller's callback for the text and icon index and sets both on the renderer. The callback and
 * pixbufs live in a source record that GTK frees together with the cell-data function.
 */
#include "kvIconTextCell.h"

#include <gtk/gtk.h>
#include <wx/dataview.h>

namespace {

const int kIcon = 16;  // the list icons are 16x16
const int kGap = 4;

// The GtkCellRendererText must come first so that the GObject pointer can be cast to this struct;
// pixbuf is null or holds one reference.
struct KvIconText {
    GtkCellRendererText parent;
    GdkPixbuf *pixbuf;
};
struct KvIconTextClass {
    GtkCellRendererTextClass parent;
};

GType kv_icon_text_get_type();
// Set once in classInit; used to chain finalize, width measuring and rendering to the text
// renderer.
gpointer parentClass = nullptr;

// The new reference is taken before the old one is dropped, so setting the pixbuf already held
// (the same row drawn again) never frees it in between.
void setPixbuf(KvIconText *self, GdkPixbuf *pixbuf)
{
    if (pixbuf)
        g_object_ref(pixbuf);
    if (self->pixbuf)
        g_object_unref(self->pixbuf);
    self->pixbuf = pixbuf;
}

// Releases the held pixbuf before the parent class finalizes the object.
void finalize(GObject *object)
{
    setPixbuf(reinterpret_cast<KvIconText *>(object), nullptr);
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

// The text's width grows by the icon and gap: a natural width of 80 becomes 100.
void preferredWidth(GtkCellRenderer *cell, GtkWidget *widget, gint *minimum, gint *natural)
{
    GTK_CELL_RENDERER_CLASS(parentClass)->get_preferred_width(cell, widget, minimum, natural);
    if (minimum)
        *minimum += kIcon + kGap;
    if (natural)
        *natural += kIcon + kGap;
}

// The icon sits at the left padding and is centred vertically: in a 24-pixel-high area a 16-pixel
// icon starts 4 pixels down.
void render(GtkCellRenderer *cell, cairo_t *cr, GtkWidget *widget, const GdkRectangle *background,
            const GdkRectangle *area, GtkCellRendererState flags)
{
    auto *self = reinterpret_cast<KvIconText *>(cell);
    gint xpad = 0, ypad = 0;
    gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
    if (self->pixbuf) {
        const int h = gdk_pixbuf_get_height(self->pixbuf);
        cairo_save(cr);
        gdk_cairo_set_source_pixbuf(cr, self->pixbuf, area->x + xpad, area->y + (area->height - h) / 2);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    GdkRectangle text = *area;
    text.x += kIcon + kGap;
    // A 150-pixel area leaves 130 for the text; an area of 20 or less leaves 0 rather than a
    // negative width.
    text.width = text.width > kIcon + kGap ? text.width - (kIcon + kGap) : 0;
    GTK_CELL_RENDERER_CLASS(parentClass)->render(cell, cr, widget, background, &text, flags);
}

void classInit(gpointer klass, gpointer)
{
    parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GTK_CELL_RENDERER_CLASS(klass)->get_preferred_width = preferredWidth;
    GTK_CELL_RENDERER_CLASS(klass)->render = render;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    reinterpret_cast<KvIconText *>(instance)->pixbuf = nullptr;
}

// The type is registered on the first call and the same GType is returned after that.
GType kv_icon_text_get_type()
{
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(KvIconTextClass), nullptr, nullptr, classInit, nullptr, nullptr,
                                sizeof(KvIconText), 0, instanceInit, nullptr};
        type = g_type_register_static(GTK_TYPE_CELL_RENDERER_TEXT, "KvIconTextCell", &info, GTypeFlags(0));
    }
    return type;
}

// What the column's cell asks for each row it draws.
struct source {
    // Called with the view row; it fills the text and the icon index.
    std::function<void(unsigned, wxString &, int &)> cell;
    // Indexed like the icons given to kvUseIconTextCell; an entry is null where the bundle was not
    // OK or gave no pixbuf.
    std::vector<GdkPixbuf *> pixbufs;  // one reference each
};

// GTK calls this as the destroy notify of the cell-data function, dropping the references taken in
// kvUseIconTextCell.
void freeSource(gpointer data)
{
    auto *s = static_cast<source *>(data);
    for (GdkPixbuf *p : s->pixbufs)
        if (p)
            g_object_unref(p);
    delete s;
}

void cellData(GtkTreeViewColumn *, GtkCellRenderer *cell, GtkTreeModel *, GtkTreeIter *iter, gpointer data)
{
    auto *s = static_cast<source *>(data);
    // the toolkit's list model numbers its GTK rows from 1 in user_data
    const unsigned row = GPOINTER_TO_UINT(iter->user_data) - 1;
    wxString text;
    int icon = -1;
    s->cell(row, text, icon);
    g_object_set(cell, "text", static_cast<const char *>(text.utf8_str()), nullptr);
    // An index of -1 or one past the table clears the icon, so a row without an icon never keeps
    // the previous row's icon.
    setPixbuf(reinterpret_cast<KvIconText *>(cell),
              icon >= 0 && static_cast<size_t>(icon) < s->pixbufs.size() ? s->pixbufs[icon] : nullptr);
}

}  // namespace

void kvUseIconTextCell(wxDataViewColumn *column, const std::vector<wxBitmapBundle> &icons,
                       std::function<void(unsigned, wxString &, int &)> cell)
{
    auto *gtkColumn = GTK_TREE_VIEW_COLUMN(column->GetGtkHandle());
    auto *s = new source{std::move(cell), {}};
    for (const wxBitmapBundle &bundle : icons) {
        // The reference taken here is the source's own and is released in freeSource.
        GdkPixbuf *p = bundle.IsOk() ? bundle.GetBitmap(wxSize(kIcon, kIcon)).GetPixbuf() : nullptr;
        if (p)
            g_object_ref(p);
        s->pixbufs.push_back(p);
    }
    // The column takes ownership of the renderer when it is packed below.
    GtkCellRenderer *renderer = GTK_CELL_RENDERER(g_object_new(kv_icon_text_get_type(), nullptr));
    // Removes the toolkit's icon and text cells so this renderer is the column's only cell.
    gtk_cell_layout_clear(GTK_CELL_LAYOUT(gtkColumn));
    gtk_tree_view_column_pack_start(gtkColumn, renderer, TRUE);
    gtk_tree_view_column_set_cell_data_func(gtkColumn, renderer, cellData, s, freeSource);
}
