// The stylesheet and the stored appearance, imported first by the entry so both are in place
// before the first view renders.
import './theme.css';
import './global.css';
import './appearance';
